#include "TolvanCore/BluetoothEndpointIdentity.hpp"

namespace tolvan {
namespace {

std::string_view baseUID(std::string_view uid)
{
    for (const std::string_view suffix : {std::string_view(":input"), std::string_view(":output")}) {
        if (uid.size() >= suffix.size() && uid.substr(uid.size() - suffix.size()) == suffix)
            return uid.substr(0, uid.size() - suffix.size());
    }
    return uid;
}

} // namespace

bool BluetoothEndpointIdentity::sameDevice(std::string_view a, std::string_view b)
{
    if (a.empty() || b.empty()) return false;
    return baseUID(a) == baseUID(b);
}

} // namespace tolvan
