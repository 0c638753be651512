#include "Platform/PipeWire/PipeWireBackend.hpp"

#include "Platform/PipeWire/GraphConnection.hpp"

#include <utility>

namespace platform::pipewire {

PipeWireBackend PipeWireBackend::connect(PipeWireOptions options, desktop::DesktopFollower::Maker followDesktop)
{
    const auto connection = GraphConnection::connect(std::move(options));
    PipeWireBackend backend;
    if (!connection) return backend;
    backend.holds = std::make_shared<PipeWireHolds>(connection);
    backend.audio = std::make_shared<PipeWireAudio>(connection, backend.holds);
    backend.workspace = std::make_shared<PipeWireWorkspace>(connection, followDesktop);
    return backend;
}

} // namespace platform::pipewire
