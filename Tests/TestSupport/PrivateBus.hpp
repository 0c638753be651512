#pragma once

// A private D-Bus message bus for one test: `dbus-daemon` listening on a
// socket in a fresh folder, so tests of several checkouts at once never meet
// and nothing reaches the machine's own buses. The daemon's own messages go
// to bus.log in that folder; it is stopped by its process id when the value
// goes.

#include "TestSupport/SpawnedProcess.hpp"
#include "TestSupport/TempDir.hpp"
#include "TestSupport/Eventually.hpp"

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class PrivateBus {
public:
    // Starts the bus, or says why it cannot (then the test skips).
    static std::unique_ptr<PrivateBus> start(std::string& whyNot)
    {
        std::unique_ptr<PrivateBus> bus(new PrivateBus());
        whyNot = bus->boot();
        if (!whyNot.empty()) return nullptr;
        return bus;
    }

    // The bus's D-Bus address.
    std::string address() const { return "unix:path=" + socket().string(); }

    // Ends the daemon: every connection to it is dropped.
    void stop() { daemon_.reset(); }

    // Ends the daemon and starts a new one at the same address, as when the
    // machine's bus restarts; empty, or why it cannot.
    std::string restart()
    {
        stop();
        return boot();
    }

private:
    PrivateBus() : folder_("/tmp") {}

    std::filesystem::path socket() const { return folder_ / "bus"; }

    std::string boot()
    {
        if (folder_.path().empty()) return "no temporary folder";
        const auto config = folder_ / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type>"
                                 "<listen>unix:path=" << socket().string() << "</listen>"
                                 "<auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                                 "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        daemon_ = std::make_unique<SpawnedProcess>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork"},
            std::vector<std::string>{}, folder_ / "bus.log");
        if (!daemon_->running()) return "dbus-daemon cannot be started (install the dbus-daemon package)";
        eventually([&] { return accepts() || !daemon_->running(); });
        if (accepts()) return {};
        if (!daemon_->running()) return "dbus-daemon ended at start (see " + (folder_ / "bus.log").string() + ")";
        return "dbus-daemon does not listen";
    }

    bool accepts() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket().string();
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    TempDir folder_;
    std::unique_ptr<SpawnedProcess> daemon_;
};
