#pragma once

// What the files of GraphMirror share: the tables of the events it handles,
// with which the objects it mirrors are bound, and how a paused link of ours
// is timed (see LinkWatches).

#include "Platform/PipeWire/GraphMirror.hpp"

#include <pipewire/extensions/metadata.h>

#include <cstdint>

#include <time.h>

namespace platform::pipewire {

// Each table names only the events handled; the others stay empty.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
inline const pw_node_events nodeEvents{.version = PW_VERSION_NODE_EVENTS, .info = GraphMirror::onNodeInfo,
    .param = GraphMirror::onNodeParam};
inline const pw_client_events clientEvents{.version = PW_VERSION_CLIENT_EVENTS, .info = GraphMirror::onClientInfo};
inline const pw_device_events deviceEvents{.version = PW_VERSION_DEVICE_EVENTS, .info = GraphMirror::onDeviceInfo,
    .param = GraphMirror::onDeviceParam};
inline const pw_metadata_events defaultMetadataEvents{.version = PW_VERSION_METADATA_EVENTS,
    .property = GraphMirror::onDefaultMetadata};
inline const pw_metadata_events settingsMetadataEvents{.version = PW_VERSION_METADATA_EVENTS,
    .property = GraphMirror::onSettingsMetadata};
inline const pw_registry_events registryEvents{.version = PW_VERSION_REGISTRY_EVENTS, .global = GraphMirror::onGlobal,
    .global_remove = GraphMirror::onGlobalRemove};
inline const pw_core_events coreEvents{.version = PW_VERSION_CORE_EVENTS, .info = GraphMirror::onCoreInfo,
    .done = GraphMirror::onCoreDone,
    .error = GraphMirror::onCoreError};
#pragma GCC diagnostic pop

// How long a link of ours stays paused before it is taken as stalled (see LinkWatches::stalled).
inline constexpr std::uint64_t stallGraceNs = SPA_NSEC_PER_SEC;

inline std::uint64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * SPA_NSEC_PER_SEC + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace platform::pipewire
