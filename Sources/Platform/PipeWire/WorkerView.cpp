#include "Platform/PipeWire/WorkerView.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include <map>
#include <memory>
#include <optional>

namespace platform::pipewire {

GraphMirror::View workerView(const StreamOwners& owners,
    std::function<const audio::AudioHardware::WorkerScope&()> scope)
{
    GraphMirror::View view;
    view.node = [scope](const Properties& announced) {
        using Interest = GraphMirror::Interest;
        const auto& worker = scope();
        switch (nodeKind(announced)) {
        case NodeKind::sink:
        case NodeKind::source:
        case NodeKind::duplex:
            return Interest::device;
        case NodeKind::outputStream:
        case NodeKind::inputStream:
            return worker.bundleID.empty() ? Interest::none : Interest::judged;
        case NodeKind::other:
            break;
        }
        const std::string name = property(announced, PW_KEY_NODE_NAME).value_or("");
        if (name.rfind(forcedRateNodePrefix, 0) == 0) return Interest::own;
        if (!worker.tapName.empty() && (name == tapFilterName(worker.tapName) || isHoldOf(name, worker.tapName)))
            return Interest::own;
        return Interest::none;
    };
    // What names each process, worked out once per change of the mirror,
    // whose every stream is judged by it.
    struct Named {
        std::map<std::int32_t, StreamOwners::Naming> processes;
        std::optional<std::uint64_t> at;
    };
    view.keeps = [&owners, scope, named = std::make_shared<Named>()](const GraphMirror::Object& n,
                     const GraphMirror::Object*) {
        const std::uint64_t now = owners.graph().revision();
        if (named->at != now) {
            named->processes = owners.processes();
            named->at = now;
        }
        // The streams of the processes the service names after its application.
        return owners.applicationOf(n, named->processes) == scope().bundleID;
    };
    view.reads = [](std::string_view key) { return StreamOwners::readsKey(key); };
    return view;
}

} // namespace platform::pipewire
