#include "Simulated/MIDI/HostMIDISources.hpp"

#include "Platform/MIDI/MIDISystem.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Simulated/AudioHost/RemoteHardware.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace platform::midi {

namespace json = kelmar::json;

namespace {
// More words than any one message of a controller needs; a longer packet is dropped.
constexpr std::size_t maximumWords = 64;
} // namespace

struct HostMIDISources::Mirror {
    std::mutex lock; // guards `sources`; events arrive on one thread but the follower may end on another
    std::weak_ptr<MIDISystem> system;
    std::map<std::uint32_t, MIDIEndpointRef> sources; // host's source → ours

    void handle(const json::Json& event)
    {
        auto target = system.lock();
        if (!target) return;
        const auto change = json::lenient<std::string>(event, "change", "");
        const auto hostSource = json::lenientOptional<std::uint32_t>(event, "source");
        if (!hostSource) return;
        std::lock_guard guard(lock);
        auto known = sources.find(*hostSource);
        if (change == "added" && known == sources.end()) {
            sources[*hostSource] = target->addSource(json::lenient<std::string>(event, "name", "MIDI Source"));
        } else if (change == "removed" && known != sources.end()) {
            target->removeSource(known->second);
            sources.erase(known);
        } else if (change == "packet" && known != sources.end()) {
            const auto* words = json::find(event, "words");
            if (words == nullptr || !words->is_array() || words->empty() || words->size() > maximumWords) return;
            std::vector<std::uint32_t> packet;
            for (const auto& word : *words) {
                const auto value = json::tryDecode<std::uint32_t>(word);
                if (!value) return;
                packet.push_back(*value);
            }
            MIDIEventList list(kMIDIProtocol_1_0);
            list.add(0, packet); // time stamp 0: now
            target->send(known->second, list);
        }
    }

    void removeAll()
    {
        auto target = system.lock();
        std::lock_guard guard(lock);
        if (target)
            for (const auto& [host, ours] : sources) target->removeSource(ours);
        sources.clear();
    }
};

std::shared_ptr<HostMIDISources> HostMIDISources::follow(const std::filesystem::path& socketPath,
    std::shared_ptr<MIDISystem> system)
{
    auto mirror = std::make_shared<Mirror>();
    mirror->system = system;
    std::shared_ptr<HostMIDISources> follower(new HostMIDISources());
    // A host that goes away takes its sources with it.
    follower->connection_ = audio::followHostPeripherals(
        socketPath, "midi", [mirror](const json::Json& event) { mirror->handle(event); },
        [mirror] { mirror->removeAll(); });
    follower->mirror_ = std::move(mirror);
    return follower;
}

std::shared_ptr<HostMIDISources> HostMIDISources::followFromEnvironment()
{
    const char* path = std::getenv(audio::audioHostSocketVariable);
    if (path == nullptr || *path == '\0') return nullptr;
    try {
        return follow(path, MIDISystem::current());
    } catch (const std::exception&) {
        return nullptr;
    }
}

HostMIDISources::~HostMIDISources()
{
    // The connection goes first so that no event arrives after the sources are removed.
    connection_.reset();
    if (mirror_) mirror_->removeAll();
}

} // namespace platform::midi
