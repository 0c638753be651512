#pragma once

// A packaged copy of the application in a temporary folder and scripted
// ports for the service bootstrap: programs answer from a small model of
// our agent supervisor (a job is loaded between bootstrap and bootout) or, with
// `systemd` set, of a systemd user instance (a unit is active between
// restart and disable --now); pings answer from a script, sleeps are
// recorded, not slept.

#include "TolvanAppModel/ServiceBootstrap.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tolvan_test {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& text, mode_t mode = 0644)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

inline void makeBundle(const fs::path& bundle, const std::string& version, const std::string& build,
    const std::string& extraInfo = "")
{
    writeFile(bundle / "Contents/Info.json",
        R"({"CFBundleIdentifier": "com.quorvanetlabs.tolvan", "CFBundleShortVersionString": ")" + version
            + R"(", "CFBundleVersion": ")" + build + "\"" + extraInfo + "}");
    writeFile(bundle / "Contents/MacOS/Tolvan", "#!/bin/sh\n", 0755);
    writeFile(bundle / "Contents/Resources/TolvanService", "#!/bin/sh\n", 0755);
    for (const auto& folder : {bundle, bundle / "Contents", bundle / "Contents/MacOS", bundle / "Contents/Resources"})
        ::chmod(folder.c_str(), 0755);
}

class BootstrapFixture : public ::testing::Test {
protected:
    BootstrapFixture()
    {
        home = dir / "home";
        fs::create_directories(home);
        bundle = dir / "apps" / "Tolvan.app";
        makeBundle(bundle, "1.2.3", "5");
    }

    tolvan::BootstrapContext context() const
    {
        tolvan::BootstrapContext c;
        c.bundlePath = bundle;
        const TolvanHomeFolders folders(home);
        c.configFolder = folders.configuration;
        c.stateFolder = folders.state;
        c.runtimeFolder = folders.runtime;
        c.systemdUnitFolder = home / ".config" / "systemd" / "user";
        c.uid = 501;
        c.applicationsFolder = dir / "Applications";
        return c;
    }

    tolvan::BootstrapPorts ports()
    {
        tolvan::BootstrapPorts p;
        p.run = [this](const std::vector<std::string>& arguments) {
            calls.push_back(arguments);
            return answer(arguments);
        };
        p.ping = [this] {
            ++pings;
            if (pingScript.empty()) return pingsAfterScript;
            const bool ok = pingScript.front();
            pingScript.pop_front();
            return ok;
        };
        p.sendShutdown = [this] { calls.push_back({"<shutdown>"}); };
        p.sleep = [this](double seconds) { sleeps.push_back(seconds); };
        p.log = [this](const std::string& line) { logs.push_back(line); };
        p.relaunch = [this](const fs::path& installed) {
            relaunched.push_back(installed);
            return !relaunchFails;
        };
        p.terminateLeavingServiceRunning = [this] { ++terminations; };
        p.systemdUserAvailable = [this] { return systemd; };
        return p;
    }

    tolvan::ServiceBootstrap bootstrap() { return tolvan::ServiceBootstrap(context(), ports()); }

    // launchctl as a loaded/not loaded job, systemctl as an active/inactive
    // unit.
    int answer(const std::vector<std::string>& a)
    {
        if (a[0] == "systemctl") {
            const auto& verb = a[2];
            if (verb == "restart") loaded = true;
            if (verb == "disable") loaded = false;
            if (verb == "is-active") return loaded && !jobCrashes ? 0 : 3;
            return 0;
        }
        if (a[0] == "/bin/launchctl") {
            const auto& verb = a[1];
            if (verb == "bootstrap") {
                if (bootstrapFails) return 5;
                loaded = true;
                return 0;
            }
            if (verb == "bootout") {
                loaded = false;
                return 0;
            }
            if (verb == "print") return !jobCrashes && (loaded || printAlwaysLoaded) ? 0 : 113;
            return 0;
        }
        return 0;
    }

    std::vector<std::string> verbs() const
    {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.size() > 1 && c[0] == "/bin/launchctl" ? c[1] : c[0]);
        return out;
    }

    long countVerb(const std::string& verb) const
    {
        const auto all = verbs();
        return std::count(all.begin(), all.end(), verb);
    }

    bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }

    TempDir dir;
    fs::path home, bundle;
    std::vector<std::vector<std::string>> calls;
    std::deque<bool> pingScript;
    bool pingsAfterScript = true;
    int pings = 0;
    std::vector<double> sleeps;
    std::vector<std::string> logs;
    std::vector<fs::path> relaunched;
    int terminations = 0;
    bool loaded = false, printAlwaysLoaded = false, jobCrashes = false, bootstrapFails = false, systemd = false;
    bool relaunchFails = false;
};

} // namespace tolvan_test
