#pragma once

// The simulated audio host served in this process from a fresh folder, with
// a front-end connection that drives it by its commands as the host's own
// front end does; the folder goes when the fixture does.

#include "Simulated/AudioHost/AudioHostServer.hpp"
#include "Simulated/AudioHost/RemoteHardware.hpp"

#include "TestSupport/Eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <stdlib.h>

class ServedAudioHostTest : public ::testing::Test {
protected:
    // `folderPattern` is a mkdtemp pattern; kept short, as socket paths are limited.
    explicit ServedAudioHostTest(std::string folderPattern)
    {
        folder_ = ::mkdtemp(folderPattern.data());
        startHost();
    }

    // A new host at the same socket, as when the host restarts; it knows
    // nothing of the one before.
    void restartHost()
    {
        frontEnd.reset();
        server.reset();
        startHost();
    }
    // A derived fixture stops what follows the host, then the front end and
    // the server, in its own destructor; the folder is removed after that.
    ~ServedAudioHostTest() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::unique_ptr<platform::audio::AudioHostServer> server;
    std::shared_ptr<platform::audio::RemoteHardware> frontEnd;

private:
    void startHost()
    {
        platform::audio::AudioHostServer::Options options;
        options.socketPath = folder_ / "host" / "h.sock";
        server = std::make_unique<platform::audio::AudioHostServer>(options);
        server->start();
        frontEnd = platform::audio::RemoteHardware::connect(options.socketPath);
    }

    std::filesystem::path folder_;
};
