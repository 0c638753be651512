#pragma once

// The mirror's writes to the session manager's "default" metadata, and its
// readings of that metadata anew. PipeWire 0.3.65 tells a change of it made
// while any client binds it only to the clients binding it, so a process
// whose mirror is at odds with the graph binds it again: a new binding hears
// every key as it stands, and once a round trip after it has come back,
// what it heard replaces the mirror's (see GraphMirror::rereadDefaults).
// Everything here runs with the loop lock held.

#include <pipewire/pipewire.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace platform::pipewire {

class GraphMirrorChanges {
public:
    using Keys = std::map<std::uint32_t, std::map<std::string, std::string>>;

    // What the changes use of the mirror that holds them.
    class Graph {
    public:
        virtual ~Graph() = default;
        // The mirror's binding of the "default" metadata; null without one.
        virtual pw_proxy* defaultBinding() const = 0;
        // A new binding of it; null when the connection or the metadata is gone.
        virtual pw_proxy* bindDefaultsAgain() = 0;
        virtual pw_core* changesCore() const = 0;
        // Whether a key on this subject is the mirror's to keep.
        virtual bool keepsSubject(std::uint32_t subject) const = 0;
        // The mirror is written to: it counts as a change.
        virtual void wrote() = 0;
        // The binding that heard every key, and what it heard, become the mirror's.
        virtual void adoptDefaults(pw_proxy* binding, Keys read) = 0;
        // Whoever waits for readings up to this number reads the mirror as it is.
        virtual void rereadReached(std::uint64_t reading) = 0;
    };

    explicit GraphMirrorChanges(Graph& graph) : graph_(graph) {}
    GraphMirrorChanges(const GraphMirrorChanges&) = delete;
    GraphMirrorChanges& operator=(const GraphMirrorChanges&) = delete;

    bool writeDefault(std::uint32_t subject, const char* key, const char* type, const char* value);
    std::uint64_t reread();
    // The daemon finished the round trip with this sequence number.
    void coreDone(int seq);
    // The object with this id is gone: what the reading heard of it goes too.
    void forget(std::uint32_t id);
    // Ends a reading under way: the metadata it reads has gone.
    void drop();

private:
    static int onRereadDefault(void* data, std::uint32_t subject, const char* key, const char* type, const char* value);
    // What a reading found replaces the mirror's.
    void finish();

    Graph& graph_;
    // A reading under way: its own binding, what it has heard, and what
    // this process wrote since it began whose echo it has not heard yet.
    pw_proxy* rereading_ = nullptr;
    spa_hook rereadHook_{};
    int rereadSync_ = -1;
    std::uint64_t rereadsBegun_ = 0;
    bool rereadAgain_ = false;
    Keys reread_;
    std::map<std::pair<std::uint32_t, std::string>, std::optional<std::string>> writtenDuringReread_;
};

} // namespace platform::pipewire
