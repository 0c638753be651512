// A test client that says of itself whatever it is told, as any client of
// the graph may: it exports a node of its own making, with the properties
// given and params whose arrays lie about the size of their elements. The
// node has no ports and plays nothing. Runs until SIGTERM or SIGINT.
//
//   pipewire-test-hostile [--node-name NAME] [--media-class CLASS]
//       [--app-id ID] [--app-id-bytes N] [--process-id PID] [--binary NAME]
//       [--volume-element-bytes N] [--format-position-bytes N] [--channels N]
//       [--property KEY=VALUE]...
//
// --app-id-bytes makes an application id of N bytes ("x" repeated).
// --volume-element-bytes publishes Props with 64 float channel volumes
// declared N bytes wide each; --format-position-bytes publishes a raw audio
// Format of --channels channels (2 unless given) at 48 kHz whose 64 channel
// positions are declared N bytes wide each (4 is the truth for both).
// --property states any other property on the node (the marks of another
// program's nodes, say), once per property.

#include <pipewire/pipewire.h>
#include <spa/node/node.h>
#include <spa/node/utils.h>
#include <spa/param/audio/format.h>
#include <spa/param/format.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/utils/hook.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Hostile {
    spa_node node{};
    spa_hook_list hooks{};
    std::vector<std::uint8_t> props, format; // built pods; empty when not published
    std::vector<spa_param_info> params;
};

// An array pod of 64 elements of `type`, each declared `elementBytes` wide.
void buildArray(spa_pod_builder& builder, std::uint32_t type, std::uint32_t elementBytes, std::uint32_t value)
{
    std::vector<std::uint8_t> elements(64 * std::size_t{elementBytes}, 0);
    for (std::size_t at = 0; elementBytes >= sizeof value && at < elements.size(); at += elementBytes)
        std::memcpy(elements.data() + at, &value, sizeof value);
    spa_pod_builder_array(&builder, elementBytes, type, 64, elements.data());
}

std::vector<std::uint8_t> propsPod(std::uint32_t elementBytes)
{
    std::vector<std::uint8_t> storage(64 * std::size_t{elementBytes} + 1024);
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), static_cast<std::uint32_t>(storage.size()));
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(&b, SPA_PROP_channelVolumes, 0);
    const float half = 0.5f;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &half, sizeof bits);
    buildArray(b, SPA_TYPE_Float, elementBytes, bits);
    const auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
    storage.resize(SPA_POD_SIZE(pod));
    return storage;
}

std::vector<std::uint8_t> formatPod(std::uint32_t elementBytes, std::uint32_t channels)
{
    std::vector<std::uint8_t> storage(64 * std::size_t{elementBytes} + 1024);
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), static_cast<std::uint32_t>(storage.size()));
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_AUDIO_format, SPA_POD_Id(SPA_AUDIO_FORMAT_F32),
        SPA_FORMAT_AUDIO_rate, SPA_POD_Int(48000), SPA_FORMAT_AUDIO_channels, SPA_POD_Int(channels), 0);
    spa_pod_builder_prop(&b, SPA_FORMAT_AUDIO_position, 0);
    buildArray(b, SPA_TYPE_Id, elementBytes, SPA_AUDIO_CHANNEL_FL);
    const auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
    storage.resize(SPA_POD_SIZE(pod));
    return storage;
}

int addListener(void* object, spa_hook* listener, const spa_node_events* events, void* data)
{
    auto& h = *static_cast<Hostile*>(object);
    spa_hook_list save;
    spa_hook_list_isolate(&h.hooks, &save, listener, events, data);
    spa_node_info info = SPA_NODE_INFO_INIT();
    info.change_mask = SPA_NODE_CHANGE_MASK_PARAMS;
    info.params = h.params.data();
    info.n_params = static_cast<std::uint32_t>(h.params.size());
    spa_node_emit_info(&h.hooks, &info);
    spa_hook_list_join(&h.hooks, &save);
    return 0;
}

int enumParams(void* object, int seq, std::uint32_t id, std::uint32_t start, std::uint32_t, const spa_pod*)
{
    auto& h = *static_cast<Hostile*>(object);
    const auto& pod = id == SPA_PARAM_Props ? h.props : id == SPA_PARAM_Format ? h.format : std::vector<std::uint8_t>{};
    if (pod.empty() || start > 0) return 0;
    spa_result_node_params result{id, 0, 1, reinterpret_cast<spa_pod*>(const_cast<std::uint8_t*>(pod.data()))};
    spa_node_emit_result(&h.hooks, seq, 0, SPA_RESULT_TYPE_NODE_PARAMS, &result);
    return 0;
}

spa_node_methods methods()
{
    spa_node_methods m{};
    m.version = SPA_VERSION_NODE_METHODS;
    m.add_listener = addListener;
    m.set_callbacks = [](void*, const spa_node_callbacks*, void*) { return 0; };
    m.sync = [](void* object, int seq) {
        spa_node_emit_result(&static_cast<Hostile*>(object)->hooks, seq, 0, 0, nullptr);
        return 0;
    };
    m.enum_params = enumParams;
    m.set_param = [](void*, std::uint32_t, std::uint32_t, const spa_pod*) { return 0; };
    m.set_io = [](void*, std::uint32_t, void*, std::size_t) { return 0; };
    m.send_command = [](void*, const spa_command*) { return 0; };
    m.add_port = [](void*, spa_direction, std::uint32_t, const spa_dict*) { return -ENOTSUP; };
    m.remove_port = [](void*, spa_direction, std::uint32_t) { return -ENOTSUP; };
    m.port_enum_params = [](void*, int, spa_direction, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                             const spa_pod*) { return -EINVAL; };
    m.port_set_param = [](void*, spa_direction, std::uint32_t, std::uint32_t, std::uint32_t, const spa_pod*) {
        return -EINVAL;
    };
    m.port_use_buffers = [](void*, spa_direction, std::uint32_t, std::uint32_t, spa_buffer**, std::uint32_t) {
        return -EINVAL;
    };
    m.port_set_io = [](void*, spa_direction, std::uint32_t, std::uint32_t, void*, std::size_t) { return -EINVAL; };
    m.port_reuse_buffer = [](void*, std::uint32_t, std::uint32_t) { return -EINVAL; };
    m.process = [](void*) { return 0; };
    return m;
}

const spa_node_methods nodeMethods = methods();

void quit(void* data, int) { pw_main_loop_quit(static_cast<pw_main_loop*>(data)); }

} // namespace

int main(int argc, char** argv)
{
    pw_init(&argc, &argv);
    std::string nodeName = "hostile", mediaClass = "Stream/Output/Audio", appID, processID, binary;
    std::uint32_t volumeBytes = 0, positionBytes = 0, channels = 2;
    std::vector<std::pair<std::string, std::string>> stated;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        const auto number = [&] { return static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10)); };
        if (flag == "--node-name") nodeName = value;
        else if (flag == "--media-class") mediaClass = value;
        else if (flag == "--app-id") appID = value;
        else if (flag == "--app-id-bytes") appID.assign(number(), 'x');
        else if (flag == "--process-id") processID = value;
        else if (flag == "--binary") binary = value;
        else if (flag == "--volume-element-bytes") volumeBytes = number();
        else if (flag == "--format-position-bytes") positionBytes = number();
        else if (flag == "--channels") channels = number();
        else if (flag == "--property" && value.find('=') != std::string::npos)
            stated.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    }

    Hostile hostile;
    spa_hook_list_init(&hostile.hooks);
    hostile.node.iface = SPA_INTERFACE_INIT(SPA_TYPE_INTERFACE_Node, SPA_VERSION_NODE, &nodeMethods, &hostile);
    if (volumeBytes != 0) {
        hostile.props = propsPod(volumeBytes);
        hostile.params.push_back(SPA_PARAM_INFO(SPA_PARAM_Props, SPA_PARAM_INFO_READ));
    }
    if (positionBytes != 0) {
        hostile.format = formatPod(positionBytes, channels);
        hostile.params.push_back(SPA_PARAM_INFO(SPA_PARAM_Format, SPA_PARAM_INFO_READ));
    }

    pw_main_loop* loop = pw_main_loop_new(nullptr);
    pw_loop_add_signal(pw_main_loop_get_loop(loop), SIGINT, quit, loop);
    pw_loop_add_signal(pw_main_loop_get_loop(loop), SIGTERM, quit, loop);
    pw_context* context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) return 1;

    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, mediaClass.c_str(),
        PW_KEY_NODE_NAME, nodeName.c_str(), PW_KEY_NODE_DESCRIPTION, nodeName.c_str(), nullptr);
    if (!appID.empty()) pw_properties_set(props, PW_KEY_APP_ID, appID.c_str());
    if (!processID.empty()) pw_properties_set(props, PW_KEY_APP_PROCESS_ID, processID.c_str());
    if (!binary.empty()) pw_properties_set(props, PW_KEY_APP_PROCESS_BINARY, binary.c_str());
    for (const auto& [key, value] : stated) pw_properties_set(props, key.c_str(), value.c_str());
    pw_proxy* exported = static_cast<pw_proxy*>(
        pw_core_export(core, SPA_TYPE_INTERFACE_Node, &props->dict, &hostile.node, 0));
    pw_properties_free(props);
    if (exported == nullptr) return 1;

    pw_main_loop_run(loop);
    pw_proxy_destroy(exported);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(loop);
    pw_deinit();
    return 0;
}
