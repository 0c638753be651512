#pragma once

// What the backend asks the process table about the graph's clients:
// whether a process is this user's, and whether it is the audio server that
// relays other programs' streams. Reading the table costs system calls and
// path building, and the graph is read for every property of every process
// the service asks about, so each answer is kept while the process has
// nodes in the graph: its pid cannot name another process before its
// connection, and with it its nodes, has gone. The graph's readers ask
// nothing of the table while the graph does not change, and then only
// about the processes they have not seen.
//
// Read and changed with the loop lock held.

#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace platform::pipewire {

class ProcessTable {
public:
    // How the table is read (unset: the live process table, /proc).
    struct Lookups {
        // Whether `pid` is a live process of this user's.
        std::function<bool(std::int32_t pid)> ownedByUser;
        // Whether `pid` runs the audio server that speaks for other
        // programs' streams (see processID).
        std::function<bool(std::int32_t pid)> relaysStreams;
    };

    explicit ProcessTable(Lookups lookups = {});

    // Kept answers, for a process with nodes in the graph.
    bool ownedByUser(std::int32_t pid);
    bool relaysStreams(std::int32_t pid);
    // The table asked and the answer not kept, for a process that may have
    // none.
    bool askOwnedByUser(std::int32_t pid) const { return pid > 0 && lookups_.ownedByUser(pid); }
    // Forgets every process but those in `live` (the ones with nodes in
    // the graph).
    void keepOnly(const std::set<std::int32_t>& live);
    void clear()
    {
        owned_.clear();
        relays_.clear();
    }

private:
    Lookups lookups_;
    std::map<std::int32_t, bool> owned_, relays_;
};

} // namespace platform::pipewire
