// The whole service path in one process: the control server on a real
// socket, request routing, the dispatcher and the runtime on the simulated
// machine, and the MIDI actions fed by the in-process MIDI system.

#include "RequestFixture.hpp"

#include "TolvanService/MIDIActions.hpp"
#include "TolvanService/RequestRouter.hpp"
#include "TolvanService/TolvanControlServer.hpp"

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/MIDIMapping.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"

#include "Platform/MIDI/MIDISystem.hpp"

#include <gtest/gtest.h>

namespace tolvan::test {
namespace {

namespace midi = platform::midi;
constexpr double endToEndLiveness = 15.0;

class EndToEndTest : public RequestTest {
public:
    ~EndToEndTest() override
    {
        if (server) server->stop();
        router.reset();
    }

    // The service as its entry wires it, over this machine.
    void serve(TolvanRuntime::Environment env)
    {
        runtime = TolvanRuntime::make(store, taps, std::move(env));
        dispatcher = std::make_unique<RequestDispatcher>(runtime->requestHost(), "3.1");
        onQueue([&] { runtime->hardwareCache().refreshNow(); });
        RequestRouter::Paths paths;
        auto* d = dispatcher.get();
        paths.handleLocked = [d](const TolvanRequest& request) { return d->handleLocked(request); };
        paths.takeReplyWait = [d] { return d->takeReplyWait(); };
        paths.selectOutputAsync = [d](const std::string& uid, bool remember, ControlRequestHandling::Completion done) {
            d->selectOutputAsync(uid, remember, std::move(done));
        };
        paths.loadSceneAsync = [d](const std::string& name, ControlRequestHandling::Completion done) {
            d->loadSceneAsync(name, std::move(done));
        };
        TolvanRuntime* r = runtime.get();
        paths.acceptOrderedSelection = [r](const std::string& client, std::uint64_t generation) {
            return r->outputSelection().outputSelectionOrder().accept(client, generation);
        };
        router = RequestRouter::make(std::shared_ptr<platform::dispatch::SerialQueue>(runtime, &runtime->serialQueue()),
                                     std::move(paths));
        server = TolvanControlServer::make(router, socketPath());
        server->start();
    }

    std::string socketPath() const { return (dir.path() / "control.sock").string(); }

    TolvanReply send(const TolvanRequest& request)
    {
        const std::string text = kelmar::json::dump(request.toJSON());
        const auto bytes = kelmar::ControlTransport::roundTrip(
            socketPath(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), endToEndLiveness);
        return TolvanReply::fromJSON(kelmar::json::parse(bytes));
    }

    double heard(const std::string& uid, double frequency)
    {
        world->advance(0.3);
        return world->probe(uid, frequency, 0.25).level;
    }

    std::shared_ptr<RequestRouter> router;
    std::shared_ptr<TolvanControlServer> server;
};

TEST_F(EndToEndTest, AnOutputSwitchThroughTheSocketIsHeardOnTheNewDevice)
{
    writeConfig(TolvanConfig{});
    serve(environment());
    audio::ProcessSpec tone;
    tone.bundleID = "com.example.player";
    tone.signal = audio::ProcessSignal::sine(440, 0.5); // to whatever the default output is
    world->addProcess(tone);
    ASSERT_GT(heard(speakers, 440), 0.1);
    ASSERT_LT(heard(usb, 440), 0.01);

    const TolvanReply reply = send(TolvanRequest::SetOutputDeviceOrdered{usb, "client", 1});
    EXPECT_TRUE(reply.ok) << reply.message;
    ASSERT_TRUE(reply.status);
    EXPECT_EQ(reply.status->defaultOutputUID, usb);
    EXPECT_GT(heard(usb, 440), 0.1);
    EXPECT_LT(heard(speakers, 440), 0.01);

    // An older selection of the same client changes nothing.
    EXPECT_EQ(send(TolvanRequest::SetOutputDeviceOrdered{speakers, "client", 1}).message,
              "superseded by a newer output selection");
    EXPECT_GT(heard(usb, 440), 0.1);
}

TEST_F(EndToEndTest, AMappedControlChangeSetsAnApplicationsLevel)
{
    auto system = std::make_shared<midi::MIDISystem>();
    const auto previous = midi::MIDISystem::setCurrent(system);
    const auto controller = system->addSource("Controller");
    writeConfig(TolvanConfig{});
    auto env = environment();
    env.observeSystem = true;
    env.mainQueue = std::make_shared<platform::dispatch::SerialQueue>("test.main");
    serve(env);
    MIDIActions actions(MIDIActions::Handlers{
        [this](const TolvanRequest& request) { return router->handle(request); },
        [this](const TolvanRequest& request, std::function<void(const TolvanReply&)> done) {
            router->handleAsync(request, [done = std::move(done)](TolvanReply reply) { done(reply); });
        },
        [this] { return runtime->engine().stageMode(); }});
    runtime->setMIDITrigger([&actions](const MIDIMapping& mapping, double value) { actions.handleMIDI(mapping, value); });

    const std::string player = "com.example.player";
    ASSERT_TRUE(send(TolvanRequest::SetMIDIMapping{MIDIMapping("fader", 0, 7, MIDIMapping::AppVolume{player})}).ok);
    // Control change 7 on channel 1 with the value 64.
    const std::uint32_t word = (0x2u << 28) | (0xBu << 20) | (7u << 8) | 64u;
    system->send(controller, midi::MIDIEventList().add(0, {word}));
    system->waitUntilIdle();
    env.mainQueue->sync([] {});

    const TolvanReply status = send(TolvanRequest::Status{});
    ASSERT_TRUE(status.status);
    const auto row = std::find_if(status.status->apps.begin(), status.status->apps.end(),
                                  [&](const AppLiveStatus& app) { return app.id == player; });
    ASSERT_NE(row, status.status->apps.end());
    EXPECT_NEAR(row->volume, 64.0 / 127.0, 1e-9);

    runtime->setMIDITrigger(nullptr);
    server->stop();
    drain();
    system->waitUntilIdle();
    env.mainQueue->sync([] {});
    midi::MIDISystem::setCurrent(previous);
}

} // namespace
} // namespace tolvan::test
