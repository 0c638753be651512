#include "TolvanCore/CaseCoding.hpp"

#include <algorithm>
#include <string>

namespace tolvan::CaseCoding {

using kelmar::json::DecodingError;
using kelmar::json::Json;

FoundCase read(const Json& value, std::span<const std::string_view> names, std::string_view context)
{
    kelmar::json::requireObject(value, context);
    const Json* body = nullptr;
    std::size_t index = 0;
    std::size_t found = 0;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const auto match = std::find(names.begin(), names.end(), std::string_view(it.key()));
        if (match == names.end()) continue;
        ++found;
        index = static_cast<std::size_t>(match - names.begin());
        body = &it.value();
    }
    if (found != 1) throw DecodingError(std::string(invalidKeyCountText));
    kelmar::json::requireObject(*body, names[index]);
    return {index, *body};
}

Json write(std::string_view name, Json body)
{
    Json out = Json::object();
    out[std::string(name)] = std::move(body);
    return out;
}

} // namespace tolvan::CaseCoding
