#include "Platform/Plugins/LV2PluginWindow.hpp"

#include "Platform/Plugins/PluginError.hpp"
#include "Platform/Plugins/LV2World.hpp"

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include <dlfcn.h>

namespace platform::plugins::lv2 {

namespace {

// What a plug-in window may require; instance and data access are never
// given, as the instance runs in another process.
const std::set<std::string, std::less<>>& providedWindowFeatures()
{
    static const std::set<std::string, std::less<>> features{
        LV2_URID__map,
        LV2_URID__unmap,
        LV2_UI__parent,
        LV2_UI__resize,
        LV2_UI__idleInterface,
        LV2_UI__fixedSize,
        LV2_UI__noUserResize,
        LV2_OPTIONS__options,
        LV2_LOG__log,
    };
    return features;
}

constexpr const char* notX11Text =
    "The plug-in\u2019s own window is not an X11 window, the only kind Tolvan can show.";

// The UI libraries opened so far, by path: each is opened once and kept.
void* openLibrary(const std::string& path)
{
    static std::mutex lock;
    static std::map<std::string, void*> opened;
    std::lock_guard guard(lock);
    if (const auto found = opened.find(path); found != opened.end()) return found->second;
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        throw PluginError(std::string("The plug-in\u2019s own window could not be loaded: ")
            + (error != nullptr ? error : path));
    }
    opened.emplace(path, library);
    return library;
}

// A file URI's path, empty when it is not a file URI.
std::string filePath(const LilvNode* uri)
{
    if (uri == nullptr) return {};
    char* path = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
    std::string out = path != nullptr ? path : "";
    lilv_free(path);
    return out;
}

class LV2PluginWindow final : public PluginWindow {
public:
    struct Choice {
        std::string pluginURI;
        std::string uiURI;
        std::string binary;
        std::string bundle; // ends with '/'
        std::string refusal; // why it cannot be shown; empty when it can
    };

    LV2PluginWindow(std::shared_ptr<World> world, Choice choice, std::shared_ptr<AUParameterTree> parameters)
        : world_(std::move(world)), choice_(std::move(choice)), parameters_(std::move(parameters))
    {
    }
    ~LV2PluginWindow() override { close(parent_); }

    std::uint64_t open(std::uint64_t parent, Callbacks callbacks) override
    {
        if (!choice_.refusal.empty()) throw PluginError(choice_.refusal);
        close(parent_);
        const LV2UI_Descriptor* descriptor = findDescriptor();
        callbacks_ = std::move(callbacks);
        LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent))};
        const LV2_Feature* features[] = {&mapFeature_, &unmapFeature_, &parentFeature, &resizeFeature_,
            &idleFeature_, &optionsFeature_, &logFeature_, nullptr};
        LV2UI_Widget widget = nullptr;
        // What a window writes before it was told the values is its own
        // defaults, not the user's choice: it must not replace the slot's.
        opening_ = true;
        handle_ = descriptor->instantiate(descriptor, choice_.pluginURI.c_str(), choice_.bundle.c_str(),
            &LV2PluginWindow::write, this, &widget, features);
        opening_ = false;
        if (handle_ == nullptr) throw PluginError("The plug-in\u2019s own window could not be opened.");
        descriptor_ = descriptor;
        parent_ = parent;
        idle_ = descriptor->extension_data != nullptr
            ? static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface))
            : nullptr;
        if (parameters_)
            for (const AUParameter* parameter : parameters_->allParameters())
                parameterChanged(parameter->address(), parameter->value());
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(widget));
    }

    void close(std::uint64_t parent) override
    {
        if (handle_ == nullptr || parent != parent_) return;
        descriptor_->cleanup(handle_);
        handle_ = nullptr;
        idle_ = nullptr;
        callbacks_ = {};
    }

    void parameterChanged(AUParameterAddress address, float value) override
    {
        if (handle_ == nullptr || descriptor_->port_event == nullptr) return;
        descriptor_->port_event(handle_, static_cast<std::uint32_t>(address), sizeof(float), 0, &value);
    }

    bool idle() override
    {
        if (handle_ == nullptr || idle_ == nullptr) return true;
        return idle_->idle(handle_) == 0;
    }

private:
    const LV2UI_Descriptor* findDescriptor() const
    {
        void* library = openLibrary(choice_.binary);
        const auto describe = reinterpret_cast<LV2UI_DescriptorFunction>(::dlsym(library, "lv2ui_descriptor"));
        if (describe != nullptr)
            for (std::uint32_t index = 0;; ++index) {
                const LV2UI_Descriptor* descriptor = describe(index);
                if (descriptor == nullptr) break;
                if (descriptor->URI != nullptr && choice_.uiURI == descriptor->URI) return descriptor;
            }
        throw PluginError("The plug-in\u2019s own window could not be loaded: its library does not describe it.");
    }

    // Control values only; anything else the UI writes (events for a
    // running instance it cannot reach) is ignored.
    static void write(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
        const void* buffer)
    {
        auto* self = static_cast<LV2PluginWindow*>(controller);
        if (self->opening_ || protocol != 0 || size != sizeof(float) || buffer == nullptr || !self->parameters_)
            return;
        if (self->parameters_->parameter(port) == nullptr || !self->callbacks_.edit) return;
        self->callbacks_.edit(port, *static_cast<const float*>(buffer));
    }

    static int resize(LV2UI_Feature_Handle handle, int width, int height)
    {
        auto* self = static_cast<LV2PluginWindow*>(handle);
        if (width <= 0 || height <= 0) return 1;
        if (self->callbacks_.resize) self->callbacks_.resize(ViewSize{double(width), double(height)});
        return 0;
    }

    const std::shared_ptr<World> world_;
    const Choice choice_;
    const std::shared_ptr<AUParameterTree> parameters_;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    LV2UI_Handle handle_ = nullptr;
    const LV2UI_Idle_Interface* idle_ = nullptr;
    std::uint64_t parent_ = 0;
    bool opening_ = false;
    Callbacks callbacks_;

    LV2UI_Resize resize_{this, &LV2PluginWindow::resize};
    LV2_Options_Option noOptions_[1] = {{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    LV2_Feature mapFeature_{LV2_URID__map, &world_->map};
    LV2_Feature unmapFeature_{LV2_URID__unmap, &world_->unmap};
    LV2_Feature resizeFeature_{LV2_UI__resize, &resize_};
    LV2_Feature idleFeature_{LV2_UI__idleInterface, nullptr};
    LV2_Feature optionsFeature_{LV2_OPTIONS__options, noOptions_};
    LV2_Feature logFeature_{LV2_LOG__log, &world_->log};
};

// The features `ui` requires that no plug-in window gets.
std::vector<std::string> missingFeatures(World& w, const LilvUI* ui)
{
    std::vector<std::string> missing;
    LilvNodes* required = lilv_world_find_nodes(w.world, lilv_ui_get_uri(ui), w.requiredFeature, nullptr);
    LILV_FOREACH (nodes, i, required) {
        const LilvNode* feature = lilv_nodes_get(required, i);
        const char* uri = lilv_node_is_uri(feature) ? lilv_node_as_uri(feature) : nullptr;
        if (uri != nullptr && providedWindowFeatures().count(std::string_view(uri)) == 0) missing.emplace_back(uri);
    }
    lilv_nodes_free(required);
    return missing;
}

} // namespace

std::string missingWindowFeatureText(std::string_view featureURI)
{
    return "The plug-in\u2019s own window needs the LV2 feature " + std::string(featureURI)
        + ", which Tolvan does not give it.";
}

std::shared_ptr<PluginWindow> makePluginWindow(
    const std::shared_ptr<World>& world, const LilvPlugin* plugin, std::shared_ptr<AUParameterTree> parameters)
{
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    if (uis == nullptr) return nullptr;
    std::optional<LV2PluginWindow::Choice> choice;
    LILV_FOREACH (uis, i, uis) {
        const LilvUI* ui = lilv_uis_get(uis, i);
        if (!lilv_ui_is_a(ui, world->x11UI)) continue;
        LV2PluginWindow::Choice candidate;
        candidate.pluginURI = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        candidate.uiURI = lilv_node_as_uri(lilv_ui_get_uri(ui));
        candidate.binary = filePath(lilv_ui_get_binary_uri(ui));
        candidate.bundle = filePath(lilv_ui_get_bundle_uri(ui));
        if (!candidate.bundle.empty() && candidate.bundle.back() != '/') candidate.bundle += '/';
        if (const auto missing = missingFeatures(*world, ui); !missing.empty())
            candidate.refusal = missingWindowFeatureText(missing.front());
        else if (candidate.binary.empty())
            candidate.refusal = "The plug-in\u2019s own window could not be loaded: it names no library.";
        // The first the host can show, else the first refused.
        if (!choice || (!choice->refusal.empty() && candidate.refusal.empty())) choice = std::move(candidate);
    }
    const bool anyUI = lilv_uis_size(uis) > 0;
    lilv_uis_free(uis);
    if (!choice) {
        if (!anyUI) return nullptr;
        choice.emplace();
        choice->refusal = notX11Text;
    }
    return std::make_shared<LV2PluginWindow>(world, std::move(*choice), std::move(parameters));
}

} // namespace platform::plugins::lv2
