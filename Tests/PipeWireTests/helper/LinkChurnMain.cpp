// A test client that makes and removes links as fast as the daemon answers,
// so that every id the daemon frees is handed straight on to one of its
// new links (PipeWire 0.3 gives a freed id to the next object made). It
// makes two nodes of its own (one output port, one input port, no media
// class: neither the session manager nor anyone's mixer makes anything of
// them) and keeps a few links between them alive, each removed (through its
// own proxy) once a few later ones are up. A link of its own that goes
// before it removed it was removed by another client, by an id that named
// that link only by chance: it says so on standard output, one line each.
// Runs until SIGTERM or SIGINT.
//
//   pipewire-test-link-churn
//
// Prints "churning" once its first link is up, "removed by another client:
// link ID" for each link another client removed, and "made N links" as it
// ends. Exits 0 then, 2 when its connection to the daemon is lost.

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Links kept up at once, each between a pair of ports of its own (two
// links between the same ports are refused): each lives a few round trips to
// the daemon, long enough to be there when another client's late removal
// reaches it.
constexpr std::uint32_t portPairs = 8;

struct Churn;

struct OwnLink {
    Churn* churn = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    std::uint32_t pair = 0;
    std::uint32_t id = SPA_ID_INVALID;
    bool refused = false;
};

struct Churn {
    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_filter* from = nullptr;
    pw_filter* to = nullptr;
    // The global ids of their ports, once the registry tells of them, by
    // the pair they are of.
    std::vector<std::uint32_t> outputPorts = std::vector<std::uint32_t>(portPairs, SPA_ID_INVALID);
    std::vector<std::uint32_t> inputPorts = std::vector<std::uint32_t>(portPairs, SPA_ID_INVALID);
    std::deque<std::unique_ptr<OwnLink>> links;
    unsigned long made = 0;
    int exitCode = 0;
    bool said = false;
};

void makeLink(Churn& churn);
bool portsKnown(const Churn& churn);

void drop(Churn& churn, OwnLink* link)
{
    spa_hook_remove(&link->listener);
    pw_proxy_destroy(link->proxy);
    std::erase_if(churn.links, [&](const auto& kept) { return kept.get() == link; });
}

void onBound(void* data, std::uint32_t id)
{
    auto& link = *static_cast<OwnLink*>(data);
    Churn& churn = *link.churn;
    link.id = id;
    ++churn.made;
    if (!churn.said) {
        churn.said = true;
        std::printf("churning\n");
        std::fflush(stdout);
    }
    // The oldest goes, and a new link takes its ports.
    if (churn.links.size() >= portPairs) drop(churn, churn.links.front().get());
    makeLink(churn);
}

// Told only while its proxy is still ours: a removal of its own is never
// told. One the daemon refused is removed by the daemon.
void onRemoved(void* data)
{
    auto& link = *static_cast<OwnLink*>(data);
    Churn& churn = *link.churn;
    if (!link.refused) {
        std::printf("removed by another client: link %u\n", link.id);
        std::fflush(stdout);
    }
    drop(churn, &link);
    if (churn.links.empty()) makeLink(churn);
}

void onLinkError(void* data, int, int res, const char* message)
{
    auto& link = *static_cast<OwnLink*>(data);
    link.refused = true;
    std::fprintf(stderr, "pipewire-test-link-churn: a link was refused: %s (%d)\n", message, res);
}

const pw_proxy_events linkEvents = [] {
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.bound = onBound;
    events.removed = onRemoved;
    events.error = onLinkError;
    return events;
}();

void makeLink(Churn& churn)
{
    pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
    // A pair no kept link is between.
    std::uint32_t pair = 0;
    while (pair < portPairs && std::any_of(churn.links.begin(), churn.links.end(), [&](const auto& kept) {
        return kept->pair == pair;
    }))
        ++pair;
    if (pair == portPairs) return;
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", pw_filter_get_node_id(churn.from));
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", churn.outputPorts[pair]);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", pw_filter_get_node_id(churn.to));
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", churn.inputPorts[pair]);
    auto* proxy = static_cast<pw_proxy*>(
        pw_core_create_object(churn.core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (proxy == nullptr) return;
    auto link = std::make_unique<OwnLink>();
    link->churn = &churn;
    link->proxy = proxy;
    link->pair = pair;
    pw_proxy_add_listener(proxy, &link->listener, &linkEvents, link.get());
    churn.links.push_back(std::move(link));
}

// The churn begins once the registry has told of both ports.
void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props)
{
    auto& churn = *static_cast<Churn*>(data);
    if (std::string_view(type) != PW_TYPE_INTERFACE_Port || props == nullptr) return;
    const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
    const char* name = spa_dict_lookup(props, PW_KEY_PORT_NAME);
    if (node == nullptr || name == nullptr) return;
    const auto nodeID = static_cast<std::uint32_t>(std::strtoul(node, nullptr, 10));
    const auto pair = static_cast<std::uint32_t>(std::strtoul(name + std::strcspn(name, "0123456789"), nullptr, 10));
    if (pair >= portPairs) return;
    if (nodeID == pw_filter_get_node_id(churn.from)) churn.outputPorts[pair] = id;
    else if (nodeID == pw_filter_get_node_id(churn.to)) churn.inputPorts[pair] = id;
    else return;
    if (portsKnown(churn) && churn.links.empty() && churn.made == 0) makeLink(churn);
}

bool portsKnown(const Churn& churn)
{
    for (std::uint32_t pair = 0; pair < portPairs; ++pair)
        if (churn.outputPorts[pair] == SPA_ID_INVALID || churn.inputPorts[pair] == SPA_ID_INVALID) return false;
    return true;
}

const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onGlobal;
    return events;
}();

void onCoreError(void* data, std::uint32_t id, int, int res, const char* message)
{
    auto& churn = *static_cast<Churn*>(data);
    if (id != PW_ID_CORE || res != -EPIPE) return;
    std::printf("lost the connection: %s\n", message);
    std::fflush(stdout);
    churn.exitCode = 2;
    pw_main_loop_quit(churn.loop);
}

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}();

pw_filter* ownNode(Churn& churn, const char* name, pw_direction direction)
{
    pw_filter* filter = pw_filter_new(churn.core, name, pw_properties_new(PW_KEY_NODE_NAME, name, nullptr));
    if (filter == nullptr) return nullptr;
    for (std::uint32_t pair = 0; pair < portPairs; ++pair) {
        const std::string port = (direction == PW_DIRECTION_OUTPUT ? "out_" : "in_") + std::to_string(pair);
        pw_filter_add_port(filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME, port.c_str(), nullptr),
            nullptr, 0);
    }
    if (pw_filter_connect(filter, PW_FILTER_FLAG_NONE, nullptr, 0) < 0) return nullptr;
    return filter;
}

void quit(void* data, int) { pw_main_loop_quit(static_cast<pw_main_loop*>(data)); }

} // namespace

int main(int argc, char** argv)
{
    pw_init(&argc, &argv);
    Churn churn;
    churn.loop = pw_main_loop_new(nullptr);
    pw_loop_add_signal(pw_main_loop_get_loop(churn.loop), SIGINT, quit, churn.loop);
    pw_loop_add_signal(pw_main_loop_get_loop(churn.loop), SIGTERM, quit, churn.loop);
    pw_context* context = pw_context_new(pw_main_loop_get_loop(churn.loop), nullptr, 0);
    churn.core = pw_context_connect(context, nullptr, 0);
    if (churn.core == nullptr) return 2;
    spa_hook coreListener{}, registryListener{};
    pw_core_add_listener(churn.core, &coreListener, &coreEvents, &churn);
    churn.from = ownNode(churn, "link-churn.out", PW_DIRECTION_OUTPUT);
    churn.to = ownNode(churn, "link-churn.in", PW_DIRECTION_INPUT);
    if (churn.from == nullptr || churn.to == nullptr) return 2;
    churn.registry = pw_core_get_registry(churn.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(churn.registry, &registryListener, &registryEvents, &churn);

    pw_main_loop_run(churn.loop);
    std::printf("made %lu links\n", churn.made);
    std::fflush(stdout);
    while (!churn.links.empty()) drop(churn, churn.links.front().get());
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(churn.registry));
    pw_filter_destroy(churn.from);
    pw_filter_destroy(churn.to);
    pw_core_disconnect(churn.core);
    pw_context_destroy(context);
    pw_main_loop_destroy(churn.loop);
    pw_deinit();
    return churn.exitCode;
}
