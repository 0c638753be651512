#include "TolvanAppModel/LoginItem.hpp"

#include "TolvanAppModel/ServiceBootstrap.hpp"

#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Bundles/MainBundle.hpp"
#include "Platform/Syslog/Syslog.hpp"
#include "Platform/Autostart/AppService.hpp"

#include <optional>
#include <string>

namespace tolvan::LoginItem {

namespace {

using platform::autostart::AppService;

// The main-application service of a packaged copy (an ".app" bundle or an
// installed package); nothing for a development copy.
std::optional<AppService> mainApp(const std::filesystem::path& bundlePath)
{
    if (!platform::bundles::isPackagedCopy(bundlePath)) return std::nullopt;
    const auto bundle = platform::bundles::Bundle::open(bundlePath);
    if (!bundle) return std::nullopt;
    const auto identifier = bundle->bundleIdentifier();
    if (!identifier) return std::nullopt;
    const auto program = bundle->string("CFBundleExecutable");
    return AppService(bundlePath, *identifier, program && !program->empty() ? *program : "Tolvan");
}

} // namespace

bool isPackaged(const std::filesystem::path& bundlePath)
{
    return mainApp(bundlePath).has_value();
}

bool set(bool enabled, const std::filesystem::path& bundlePath)
{
    auto service = mainApp(bundlePath);
    if (!service) {
        platform::syslog::log("Tolvan: start-at-login needs the packaged app bundle; ignored from a bare binary");
        return false;
    }
    if (enabled && runsFromMount(bundlePath)) {
        platform::syslog::log("Tolvan: start-at-login is not registered from removable media or a mounted image; "
                              "install the package");
        return false;
    }
    try {
        if (enabled) {
            service->registerService();
        } else {
            service->unregisterService();
        }
    } catch (const std::exception& error) {
        platform::syslog::log(std::string("Tolvan: start-at-login change failed: ") + error.what());
        return false;
    }
    return true;
}

bool isEnabled(const std::filesystem::path& bundlePath)
{
    const auto service = mainApp(bundlePath);
    return service && service->status() == platform::autostart::Status::enabled;
}

bool runsFromMount(const std::filesystem::path& bundlePath) { return isEphemeralLocation(bundlePath.string()); }

bool runsFromMount() { return runsFromMount(platform::bundles::mainBundlePath()); }

const char* failureMessage(const std::filesystem::path& bundlePath)
{
    return runsFromMount(bundlePath) ? mountedCopyMessage : changeFailedMessage;
}

const char* failureMessage() { return failureMessage(platform::bundles::mainBundlePath()); }

bool set(bool enabled) { return set(enabled, platform::bundles::mainBundlePath()); }

bool isEnabled() { return isEnabled(platform::bundles::mainBundlePath()); }

} // namespace tolvan::LoginItem
