#include "TolvanAppModel/SlotSettingsEditorModel.hpp"

#include "TolvanAppModel/NumericConversion.hpp"

namespace tolvan {

std::string CompressorEditorModel::accessibilityLabel() const
{
    return "compression amount " + std::to_string(truncatedInteger(settings().amount * 100)) + " percent";
}

std::string NoiseSuppressorEditorModel::percentText() const
{
    return std::to_string(truncatedInteger(settings().amount * 100)) + "%";
}

} // namespace tolvan
