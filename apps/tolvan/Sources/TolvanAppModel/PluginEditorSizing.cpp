#include "TolvanAppModel/PluginEditorSizing.hpp"

#include <algorithm>

namespace tolvan::PluginEditorSizing {

Size contentSize(Size requested, Size current)
{
    if (requested.width < smallestRequest.width || requested.height < smallestRequest.height) requested = current;
    return {std::max(requested.width, minimumContent.width), std::max(requested.height, minimumContent.height)};
}

Rect frame(const Rect& requested, Size currentFrame, Size minimumFrame)
{
    Rect out = requested;
    if (out.width < minimumFrame.width || out.height < minimumFrame.height) {
        out.width = std::max(out.width, currentFrame.width);
        out.height = std::max(out.height, currentFrame.height);
    }
    out.width = std::max(out.width, minimumFrame.width);
    out.height = std::max(out.height, minimumFrame.height);
    return out;
}

} // namespace tolvan::PluginEditorSizing
