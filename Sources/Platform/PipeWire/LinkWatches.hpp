#pragma once

// The links this process makes, and how each fares: PipeWire 0.3 can leave
// a link paused for good when a device's ports are configured again under
// it, so each link made here is watched, and the mirror's owners are told
// once one that carried audio may have stalled (see GraphMirror::linkStalled).
// Everything here runs with the loop lock held.

#include <pipewire/pipewire.h>

#include <cstdint>
#include <set>

namespace platform::pipewire {

class LinkWatches {
public:
    // What the watches use of the mirror that holds them.
    class Graph {
    public:
        virtual ~Graph() = default;
        virtual pw_core* linkCore() const = 0;
        // The node a port belongs to (the port is in the mirror).
        virtual std::uint32_t nodeOfPort(std::uint32_t port) const = 0;
        virtual bool nodeRunning(std::uint32_t node) const = 0;
        // A link's state changed, or a paused one may have stalled.
        virtual void linkChanged() = 0;
    };

    explicit LinkWatches(Graph& graph) : graph_(graph) {}
    LinkWatches(const LinkWatches&) = delete;
    LinkWatches& operator=(const LinkWatches&) = delete;

    // The timer that tells of a paused link once it may have stalled, on
    // the connection's loop; stop removes it.
    void start(pw_loop* loop);
    void stop();

    pw_proxy* create(std::uint32_t outputPort, std::uint32_t inputPort, bool passive);
    bool stalled(pw_proxy* link) const;
    bool ready(pw_proxy* link) const;
    // Tells the mirror's owners `ns` from now that the links may be judged
    // again; each such time is kept until it comes, so that a later ask for
    // a later time does not put off an earlier one.
    void checkAgainIn(std::uint64_t ns);

private:
    // What this process knows of a link it made (the proxy's user data).
    struct Watch {
        spa_hook hook;
        LinkWatches* owner;
        std::uint32_t outputNode, inputNode;
        pw_link_state state;
        bool carried;
        std::uint64_t pausedSince; // monotonic ns, while paused after carrying
    };
    static void onLinkInfo(void* data, const pw_link_info* info);
    static void onStallCheck(void* data, std::uint64_t expirations);
    static void onLaterCheck(void* data, std::uint64_t expirations);
    // Arms the later check for the earliest time still asked for.
    void armLaterCheck();

    Graph& graph_;
    pw_loop* loop_ = nullptr;
    spa_source* stallCheck_ = nullptr; // fires when a paused link may have stalled
    spa_source* laterCheck_ = nullptr; // see checkAgainIn
    std::set<std::uint64_t> laterDue_; // monotonic ns
};

} // namespace platform::pipewire
