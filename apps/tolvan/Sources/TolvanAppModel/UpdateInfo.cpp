#include "TolvanAppModel/UpdateInfo.hpp"

namespace tolvan::updateinfo {

const char* name(Entry entry)
{
    switch (entry) {
    case Entry::feedURL: return "UpdateFeedURL";
    case Entry::publicKey: return "UpdatePublicKey";
    case Entry::installAutomatically: return "UpdateInstallAutomatically";
    case Entry::checkAutomatically: return "UpdateCheckAutomatically";
    }
    return "";
}

const char* earlierName(Entry entry)
{
    switch (entry) {
    case Entry::feedURL: return "SUFeedURL";
    case Entry::publicKey: return "SUPublicEDKey";
    case Entry::installAutomatically: return "SUAutomaticallyUpdate";
    case Entry::checkAutomatically: return "SUEnableAutomaticChecks";
    }
    return "";
}

std::optional<std::string> string(const platform::bundles::Bundle& bundle, Entry entry)
{
    if (auto value = bundle.string(name(entry))) return value;
    return bundle.string(earlierName(entry));
}

std::optional<bool> boolean(const platform::bundles::Bundle& bundle, Entry entry)
{
    if (auto value = bundle.boolean(name(entry))) return value;
    return bundle.boolean(earlierName(entry));
}

} // namespace tolvan::updateinfo
