// The application's crash marker ("active-session.json") left by a session
// that did not end, read back at the next launch.

#include "FuzzSupport.hpp"

#include "TolvanAppModel/PrivacySafeCrashCapture.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static tolvan::PrivacySafeCrashCapture capture([] {
        tolvan::PrivacySafeCrashCapture::Environment environment;
        environment.folder = fuzz::scratchFolder() / "Crash Reports";
        environment.homePath = "/home/someone";
        environment.bundlePath = "/opt/Tolvan.app";
        environment.appVersion = "1.0.0";
        environment.appBuild = "1";
        environment.osVersion = "Debian GNU/Linux 12 (bookworm)";
        environment.now = [] { return 1.8e9; };
        return environment;
    }());
    static const auto marker = fuzz::scratchFolder() / "Crash Reports" / tolvan::PrivacySafeCrashCapture::markerName;
    fuzz::writeFile(marker, fuzz::text(data, size));
    capture.beginSessionWithoutHook();
    return 0;
}
