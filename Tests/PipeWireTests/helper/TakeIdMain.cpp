// A test client that removes the node named NAME and, in the same breath,
// has the daemon make a node of its own that outlives it (object.linger)
// with the properties given: PipeWire 0.3 gives a freed id to the next
// object made, so the new node takes the removed one's id. What a client of
// the graph can do to a hold sink from outside (`pw-cli destroy`, then at
// once `pw-cli create-node adapter {...}`), without a new client in between
// to take the id first.
//
//   pipewire-test-take-id NAME KEY=VALUE...
//
// Prints "removed OLD made NEW" (global ids) and exits 0 once the daemon
// has made the node; 1 when there is no such node, 2 when the daemon fails.

#include <pipewire/pipewire.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Take {
    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    const char* name = nullptr;
    std::uint32_t found = SPA_ID_INVALID;
    pw_properties* props = nullptr; // the new node's
    pw_proxy* made = nullptr;
    spa_hook madeHook{};
    std::uint32_t madeID = SPA_ID_INVALID;
    int listed = 0; // the sync that follows the registry's first globals
    int exitCode = 0;
};

void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props)
{
    auto& take = *static_cast<Take*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || props == nullptr) return;
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (name != nullptr && std::strcmp(name, take.name) == 0) take.found = id;
}

void onBound(void* data, std::uint32_t id)
{
    auto& take = *static_cast<Take*>(data);
    take.madeID = id;
    pw_main_loop_quit(take.loop);
}

const pw_proxy_events& proxyEvents()
{
    static const pw_proxy_events events = [] {
        pw_proxy_events e{};
        e.version = PW_VERSION_PROXY_EVENTS;
        e.bound = onBound;
        return e;
    }();
    return events;
}

void onCoreDone(void* data, std::uint32_t id, int seq)
{
    auto& take = *static_cast<Take*>(data);
    if (id != PW_ID_CORE || seq != take.listed || take.made != nullptr) return;
    if (take.found == SPA_ID_INVALID) {
        take.exitCode = 1;
        pw_main_loop_quit(take.loop);
        return;
    }
    pw_registry_destroy(take.registry, take.found);
    // Sent right after the removal, on the same connection: the daemon
    // handles both before anything else of this client's.
    take.made = static_cast<pw_proxy*>(
        pw_core_create_object(take.core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &take.props->dict, 0));
    if (take.made == nullptr) {
        take.exitCode = 2;
        pw_main_loop_quit(take.loop);
        return;
    }
    pw_proxy_add_listener(take.made, &take.madeHook, &proxyEvents(), &take);
}

void onCoreError(void* data, std::uint32_t, int, int, const char* message)
{
    auto& take = *static_cast<Take*>(data);
    std::fprintf(stderr, "pipewire-test-take-id: %s\n", message);
    take.exitCode = 2;
    pw_main_loop_quit(take.loop);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pipewire-test-take-id NAME KEY=VALUE...\n");
        return 64;
    }
    pw_init(&argc, &argv);
    Take take;
    take.name = argv[1];
    take.loop = pw_main_loop_new(nullptr);
    pw_context* context = pw_context_new(pw_main_loop_get_loop(take.loop), nullptr, 0);
    take.core = pw_context_connect(context, nullptr, 0);
    if (take.core == nullptr) return 2;
    take.props = pw_properties_new(PW_KEY_OBJECT_LINGER, "true", nullptr);
    for (int i = 2; i < argc; ++i) {
        const std::string pair = argv[i];
        const auto equals = pair.find('=');
        if (equals != std::string::npos)
            pw_properties_set(take.props, pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str());
    }
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = onGlobal;
        return e;
    }();
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = onCoreDone;
        e.error = onCoreError;
        return e;
    }();
    spa_hook coreHook{}, registryHook{};
    pw_core_add_listener(take.core, &coreHook, &coreEvents, &take);
    take.registry = pw_core_get_registry(take.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(take.registry, &registryHook, &registryEvents, &take);
    // The removal and the new node once the registry has listed what is
    // there (see onCoreDone).
    take.listed = pw_core_sync(take.core, PW_ID_CORE, 0);
    pw_main_loop_run(take.loop);
    if (take.exitCode == 0 && take.madeID != SPA_ID_INVALID) std::printf("removed %u made %u\n", take.found, take.madeID);
    if (take.made != nullptr) {
        spa_hook_remove(&take.madeHook);
        pw_proxy_destroy(take.made);
    }
    pw_properties_free(take.props);
    pw_core_disconnect(take.core);
    pw_context_destroy(context);
    pw_main_loop_destroy(take.loop);
    pw_deinit();
    return take.exitCode;
}
