#include "Platform/PipeWire/ProcessTable.hpp"

#include "Platform/PipeWire/GraphProperties.hpp"
#include "Platform/Desktop/ApplicationIdentity.hpp"

namespace platform::pipewire {

ProcessTable::ProcessTable(Lookups lookups) : lookups_(std::move(lookups))
{
    if (!lookups_.ownedByUser) lookups_.ownedByUser = [](std::int32_t pid) { return desktop::isOwnProcess(pid); };
    if (!lookups_.relaysStreams) lookups_.relaysStreams = isAudioServer;
}

bool ProcessTable::ownedByUser(std::int32_t pid)
{
    if (pid <= 0) return false;
    if (const auto it = owned_.find(pid); it != owned_.end()) return it->second;
    return owned_[pid] = lookups_.ownedByUser(pid);
}

bool ProcessTable::relaysStreams(std::int32_t pid)
{
    if (pid <= 0) return false;
    if (const auto it = relays_.find(pid); it != relays_.end()) return it->second;
    return relays_[pid] = lookups_.relaysStreams(pid);
}

void ProcessTable::keepOnly(const std::set<std::int32_t>& live)
{
    for (auto* answers : {&owned_, &relays_})
        std::erase_if(*answers, [&](const auto& entry) { return live.count(entry.first) == 0; });
}

} // namespace platform::pipewire
