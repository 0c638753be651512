#include "Platform/Plugins/LV2Components.hpp"

#include "Platform/Plugins/PluginInstance.hpp"
#include "Platform/Plugins/PluginError.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Platform/Plugins/FourCharCode.hpp"
#include "Platform/Plugins/LV2PluginWindow.hpp"
#include "Platform/Plugins/LV2ScanCache.hpp"
#include "Platform/Plugins/LV2World.hpp"
#include "Support/Hash.hpp"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace platform::plugins::lv2 {

namespace {

// ---- codes -------------------------------------------------------------------

std::uint32_t fnv1a(std::string_view text)
{
    const std::uint32_t hash = kelmar::Hash::fnv1a32(text);
    return hash == 0 ? 1 : hash; // 0 means "any" in a search
}

// "gareus.org" of "http://gareus.org/oss/lv2/fil4#stereo"; "urn:x:y" of
// "urn:x:y:plugin".
std::string_view authority(std::string_view uri)
{
    const auto scheme = uri.find("://");
    if (scheme != std::string_view::npos) {
        const auto start = scheme + 3;
        const auto end = uri.find_first_of("/#?", start);
        return uri.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    }
    const auto colon = uri.rfind(':');
    return colon == std::string_view::npos ? uri : uri.substr(0, colon);
}

// ---- the world -------------------------------------------------------------

// What the host provides; anything else a plug-in requires refuses it.
// The last three are properties of the plug-in, not services of a host.
const std::set<std::string, std::less<>>& providedFeatures()
{
    static const std::set<std::string, std::less<>> features{
        LV2_URID__map,
        LV2_URID__unmap,
        LV2_OPTIONS__options,
        LV2_BUF_SIZE__boundedBlockLength,
        LV2_LOG__log,
        LV2_CORE__isLive,
        LV2_CORE__hardRTCapable,
        LV2_CORE__inPlaceBroken,
    };
    return features;
}



// The folders searched when the caller names none: LV2_PATH, else where
// Debian's lilv looks by default. The path is always handed to lilv, so
// the folders fingerprinted are the folders loaded.
std::string defaultSearchPath()
{
    if (const char* fromEnvironment = std::getenv("LV2_PATH"); fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    return "~/.lv2:" TOLVAN_LV2_ARCH_FOLDERS "/usr/lib/lv2:/usr/local/lib/lv2";
}

// The path as lilv takes it, "~/" expanded.
std::string expandedSearchPath(std::string_view searchPath)
{
    std::string expanded;
    for (const auto& folder : searchFolders(searchPath)) {
        if (!expanded.empty()) expanded += ':';
        expanded += folder.string();
    }
    return expanded;
}

float takeFloat(LilvNode* node, float fallback)
{
    const float value = node != nullptr && (lilv_node_is_float(node) || lilv_node_is_int(node))
        ? lilv_node_as_float(node)
        : fallback;
    lilv_node_free(node);
    return value;
}

// ---- ports -----------------------------------------------------------------

enum class PortKind { audioIn, audioOut, controlIn, controlOut, atomIn, atomOut, otherIn, otherOut };

struct PortInfo {
    std::uint32_t index = 0;
    std::string symbol;
    PortKind kind = PortKind::otherIn;
    bool reportsLatency = false;
    float initial = 0; // control inputs: the default, within the range
};

struct PluginInfo {
    std::string uri;
    std::vector<PortInfo> ports;
    std::vector<AUParameterSpec> parameters;
    std::vector<std::string> missingFeatures;
    std::uint32_t audioInputs = 0;
    bool hasState = false;
};

// Ranges of ports flagged lv2:sampleRate are fractions of the rate; the
// parameters show them in hertz at the rate instances are first made at.
constexpr double referenceRate = 48000.0;

AUParameterSpec parameterSpec(World& w, const LilvPlugin* plugin, const LilvPort* port, std::uint32_t index)
{
    AUParameterSpec spec;
    spec.address = index;
    spec.identifier = text(lilv_port_get_symbol(plugin, port));
    spec.displayName = takeText(lilv_port_get_name(plugin, port));
    if (spec.displayName.empty()) spec.displayName = spec.identifier;
    LilvNode* def = nullptr;
    LilvNode* min = nullptr;
    LilvNode* max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    spec.minValue = takeFloat(min, 0.0f);
    spec.maxValue = takeFloat(max, 1.0f);
    float value = takeFloat(def, spec.minValue);
    if (lilv_port_has_property(plugin, port, w.sampleRate)) {
        // A default beyond the fractional range is already in hertz.
        if (value <= spec.maxValue) value *= static_cast<float>(referenceRate);
        spec.minValue *= static_cast<float>(referenceRate);
        spec.maxValue *= static_cast<float>(referenceRate);
    }
    if (spec.maxValue < spec.minValue) std::swap(spec.minValue, spec.maxValue);
    spec.value = std::clamp(value, spec.minValue, spec.maxValue);

    if (lilv_port_has_property(plugin, port, w.toggled)) {
        spec.kind = AUParameterKind::toggle;
    } else if (lilv_port_has_property(plugin, port, w.enumeration)) {
        spec.kind = AUParameterKind::indexed;
    } else if (lilv_port_has_property(plugin, port, w.integer)) {
        spec.kind = AUParameterKind::integer;
    }
    if (LilvScalePoints* points = lilv_port_get_scale_points(plugin, port)) {
        if (spec.kind == AUParameterKind::indexed)
            LILV_FOREACH (scale_points, i, points) {
                const LilvScalePoint* point = lilv_scale_points_get(points, i);
                const LilvNode* value = lilv_scale_point_get_value(point);
                if (value == nullptr || !(lilv_node_is_float(value) || lilv_node_is_int(value))) continue;
                spec.valueStrings.push_back({lilv_node_as_float(value), text(lilv_scale_point_get_label(point))});
            }
        lilv_scale_points_free(points);
    }
    std::sort(spec.valueStrings.begin(), spec.valueStrings.end(),
        [](const auto& a, const auto& b) { return a.value < b.value; });
    if (spec.kind == AUParameterKind::indexed && spec.valueStrings.empty()) spec.kind = AUParameterKind::integer;

    if (LilvNodes* units = lilv_port_get_value(plugin, port, w.unit)) {
        const LilvNode* unit = lilv_nodes_get_first(units);
        if (unit != nullptr) spec.unitName = takeText(lilv_world_get(w.world, unit, w.unitSymbol, nullptr));
        lilv_nodes_free(units);
    }
    return spec;
}

// Reads what hosting needs of a plug-in. Called with the world's lock held.
PluginInfo pluginInfo(World& w, const LilvPlugin* plugin)
{
    PluginInfo info;
    info.uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    for (std::uint32_t index = 0; index < count; ++index) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        PortInfo p;
        p.index = index;
        p.symbol = text(lilv_port_get_symbol(plugin, port));
        const bool input = lilv_port_is_a(plugin, port, w.inputPort);
        if (lilv_port_is_a(plugin, port, w.audioPort)) {
            p.kind = input ? PortKind::audioIn : PortKind::audioOut;
            if (input) ++info.audioInputs;
        } else if (lilv_port_is_a(plugin, port, w.controlPort)) {
            p.kind = input ? PortKind::controlIn : PortKind::controlOut;
            p.reportsLatency = !input && lilv_port_has_property(plugin, port, w.reportsLatency);
            if (input) {
                info.parameters.push_back(parameterSpec(w, plugin, port, index));
                p.initial = info.parameters.back().value;
            }
        } else if (lilv_port_is_a(plugin, port, w.atomPort)) {
            p.kind = input ? PortKind::atomIn : PortKind::atomOut;
        } else {
            p.kind = input ? PortKind::otherIn : PortKind::otherOut;
        }
        info.ports.push_back(std::move(p));
    }
    if (LilvNodes* required = lilv_plugin_get_required_features(plugin)) {
        LILV_FOREACH (nodes, i, required) {
            const char* feature = lilv_node_as_uri(lilv_nodes_get(required, i));
            if (feature != nullptr && providedFeatures().count(std::string_view(feature)) == 0)
                info.missingFeatures.emplace_back(feature);
        }
        lilv_nodes_free(required);
    }
    info.hasState = lilv_plugin_has_extension_data(plugin, w.stateInterface);
    return info;
}


// ---- one instance ----------------------------------------------------------

// An instance and the memory its ports other than audio are connected to.
struct Instance {
    LilvInstance* instance = nullptr;
    std::vector<float> controlOutputs;           // by port index
    std::vector<float> other;                    // CV and unknown ports: maxFrames floats each
    std::vector<std::vector<std::uint64_t>> atoms; // atom ports, 8-byte aligned
    std::vector<std::pair<std::uint32_t, bool>> atomPorts; // index, is input
    bool active = false;

    ~Instance()
    {
        if (instance == nullptr) return;
        if (active) lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
};

constexpr std::size_t atomCapacity = 8192;

class LV2Unit final : public PluginInstance {
public:
    LV2Unit(const Component& component, std::shared_ptr<World> world, PluginInfo info)
        : PluginInstance(component.description, component.name, component.manufacturerName, component.version,
            info.parameters)
        , world_(std::move(world))
        , info_(std::move(info))
        , controls_(info_.ports.size(), 0.0f)
    {
        for (const PortInfo& port : info_.ports) {
            if (port.kind == PortKind::controlIn) {
                controls_[port.index] = port.initial;
                controlInputs_.push_back({port.index, parameterTree()->parameter(port.index)});
            }
            if (port.kind == PortKind::audioIn) audioIn_.push_back(port.index);
            if (port.kind == PortKind::audioOut) audioOut_.push_back(port.index);
            if (port.reportsLatency && !latencyPort_) latencyPort_ = port.index;
        }
    }

    ~LV2Unit() override { instances_.clear(); }

    // Makes the first instance, at the reference rate: a library that does
    // not load fails here, at instantiation.
    void instantiateFirst() { makeInstances(referenceRate, 4096, 1); }

    std::optional<kelmar::PropertyListDictionary> fullState() const override
    {
        auto state = PluginInstance::fullState();
        (*state)["lv2Plugin"] = kelmar::PropertyListValue(info_.uri);
        if (!info_.hasState) return state;
        Exclusive exclusive(*this);
        if (instances_.empty()) return state;
        std::lock_guard guard(world_->lock);
        const LilvPlugin* plugin = findPlugin(*world_, info_.uri);
        if (plugin == nullptr) return state;
        const LV2_Feature* features[] = {&mapFeature_, &unmapFeature_, nullptr};
        LilvState* saved = lilv_state_new_from_instance(plugin, instances_.front()->instance, &world_->map, nullptr,
            nullptr, nullptr, nullptr, &LV2Unit::portValue, const_cast<LV2Unit*>(this),
            LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        if (saved == nullptr) return state;
        char* text = lilv_state_to_string(world_->world, &world_->map, &world_->unmap, saved, stateURI, nullptr);
        if (text != nullptr) (*state)["lv2State"] = kelmar::PropertyListValue(std::string(text));
        lilv_free(text);
        lilv_state_free(saved);
        return state;
    }

    void setFullState(const kelmar::PropertyListDictionary& state) override
    {
        PluginInstance::setFullState(state);
        const auto found = state.find("lv2State");
        const std::string* text = found == state.end() ? nullptr : found->second.get<std::string>();
        if (text == nullptr || !info_.hasState) return;
        LilvState* restored = nullptr;
        {
            std::lock_guard guard(world_->lock);
            restored = lilv_state_new_from_string(world_->world, &world_->map, text->c_str());
        }
        if (restored == nullptr) return;
        restore(restored);
        lilv_state_free(restored);
    }

    std::vector<std::string> factoryPresetNames() const override
    {
        std::vector<std::string> names;
        for (const auto& preset : presets()) names.push_back(preset.second);
        return names;
    }

    bool applyFactoryPreset(std::size_t index) override
    {
        const auto all = presets();
        if (index >= all.size()) return false;
        LilvState* state = nullptr;
        {
            std::lock_guard guard(world_->lock);
            LilvNode* node = lilv_new_uri(world_->world, all[index].first.c_str());
            lilv_world_load_resource(world_->world, node);
            state = lilv_state_new_from_world(world_->world, &world_->map, node);
            lilv_node_free(node);
        }
        if (state == nullptr) return false;
        restore(state);
        lilv_state_free(state);
        return true;
    }

protected:
    std::shared_ptr<PluginWindow> makePluginWindow() override
    {
        std::lock_guard guard(world_->lock);
        const LilvPlugin* plugin = findPlugin(*world_, info_.uri);
        return plugin != nullptr ? lv2::makePluginWindow(world_, plugin, sharedParameterTree()) : nullptr;
    }

    bool supportsFormat(const AudioFormat& format) const override
    {
        if (format.isInterleaved()) return false;
        const auto channels = format.channelCount();
        return info_.audioInputs == 1 ? channels == 1 || channels == 2 : channels == info_.audioInputs;
    }

    void allocateEffect(const AudioFormat& format, std::uint32_t maximumFrames) override
    {
        const std::size_t count = info_.audioInputs == 1 ? format.channelCount() : 1;
        if (instances_.size() != count || rate_ != format.sampleRate() || maximumFrames_ != maximumFrames)
            makeInstances(format.sampleRate(), maximumFrames, count);
        Exclusive exclusive(*this);
        for (auto& instance : instances_) {
            if (instance->active) continue;
            lilv_instance_activate(instance->instance);
            instance->active = true;
        }
        prime();
    }


    void deallocateEffect() override
    {
        Exclusive exclusive(*this);
        for (auto& instance : instances_) {
            if (!instance->active) continue;
            lilv_instance_deactivate(instance->instance);
            instance->active = false;
        }
    }

    RenderStatus processEffect(const RenderTime&, std::uint32_t frames, std::uint32_t channels,
        const float* const* input, float* const* output) noexcept override
    {
        if (frames == 0) return renderOK;
        // A state being restored has the instances: this buffer passes.
        if (busy_.exchange(true, std::memory_order_acquire)) {
            for (std::uint32_t c = 0; c < channels; ++c)
                if (output[c] != input[c]) std::memcpy(output[c], input[c], frames * sizeof(float));
            return renderOK;
        }
        run(frames, channels, input, output);
        busy_.store(false, std::memory_order_release);
        return renderOK;
    }

    // One that says its output must not be the memory of its input is
    // given buffers of its own.
    bool processesInPlace() const override { return !inPlaceBroken_.load(std::memory_order_relaxed); }

    double effectLatency() const override
    {
        return rate_ > 0 ? latencyFrames_.load(std::memory_order_relaxed) / rate_ : 0.0;
    }

private:
    static constexpr const char* stateURI = "urn:tolvan:lv2-state";

    // Keeps the render thread off the instances; control callers wait for
    // the buffer under way, the render thread never waits.
    class Exclusive {
    public:
        explicit Exclusive(const LV2Unit& unit) : unit_(unit)
        {
            while (unit_.busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
        }
        ~Exclusive() { unit_.busy_.store(false, std::memory_order_release); }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

    private:
        const LV2Unit& unit_;
    };

    struct ControlInput {
        std::uint32_t index;
        AUParameter* parameter;
    };

    void run(std::uint32_t frames, std::uint32_t channels, const float* const* input, float* const* output) noexcept
    {
        for (const auto& control : controlInputs_)
            if (control.parameter != nullptr) controls_[control.index] = control.parameter->value();
        const std::size_t count = instances_.size();
        for (std::size_t i = 0; i < count; ++i) {
            Instance& instance = *instances_[i];
            if (count > 1) { // one instance per channel
                lilv_instance_connect_port(instance.instance, audioIn_[0], const_cast<float*>(input[i]));
                lilv_instance_connect_port(instance.instance, audioOut_[0], output[i]);
            } else {
                for (std::size_t c = 0; c < audioIn_.size() && c < channels; ++c) {
                    lilv_instance_connect_port(instance.instance, audioIn_[c], const_cast<float*>(input[c]));
                    lilv_instance_connect_port(instance.instance, audioOut_[c], output[c]);
                }
            }
            resetAtoms(instance);
            lilv_instance_run(instance.instance, frames);
        }
        if (latencyPort_ && !instances_.empty())
            latencyFrames_.store(instances_.front()->controlOutputs[*latencyPort_], std::memory_order_relaxed);
    }

    void resetAtoms(Instance& instance) noexcept
    {
        for (std::size_t a = 0; a < instance.atomPorts.size(); ++a) {
            auto* atom = reinterpret_cast<LV2_Atom*>(instance.atoms[a].data());
            if (instance.atomPorts[a].second) { // an empty sequence in
                atom->size = sizeof(LV2_Atom_Sequence_Body);
                atom->type = sequenceType_;
                reinterpret_cast<LV2_Atom_Sequence*>(atom)->body = {0, 0};
            } else { // room for the plug-in's output
                atom->size = static_cast<std::uint32_t>(atomCapacity - sizeof(LV2_Atom));
                atom->type = chunkType_;
            }
        }
    }

    // One buffer of silence, so a plug-in that computes its latency while
    // running reports it before the first real buffer.
    void prime()
    {
        if (!latencyPort_ || instances_.empty()) return;
        const std::uint32_t frames = std::min<std::uint32_t>(maximumFrames_, 64);
        const std::uint32_t channels = static_cast<std::uint32_t>(std::max(instances_.size(), audioIn_.size()));
        std::vector<std::vector<float>> in(channels, std::vector<float>(frames, 0.0f));
        std::vector<std::vector<float>> out(channels, std::vector<float>(frames, 0.0f));
        std::vector<const float*> inputs;
        std::vector<float*> outputs;
        for (std::uint32_t c = 0; c < channels; ++c) {
            inputs.push_back(in[c].data());
            outputs.push_back(out[c].data());
        }
        run(frames, channels, inputs.data(), outputs.data());
    }

    // Makes `count` instances at `rate` for blocks of at most
    // `maximumFrames`, carrying the state of the ones they replace.
    void makeInstances(double rate, std::uint32_t maximumFrames, std::size_t count)
    {
        std::optional<kelmar::PropertyListDictionary> carried;
        if (!instances_.empty() && info_.hasState) carried = fullState();

        std::vector<std::unique_ptr<Instance>> made;
        blockLimits_ = {static_cast<std::int32_t>(maximumFrames), 1};
        sampleRateValue_ = static_cast<float>(rate);
        {
            std::lock_guard guard(world_->lock);
            const LilvPlugin* plugin = findPlugin(*world_, info_.uri);
            if (plugin == nullptr) throw PluginError("The LV2 plug-in " + info_.uri + " is no longer installed.");
            LilvNode* broken = lilv_new_uri(world_->world, LV2_CORE__inPlaceBroken);
            inPlaceBroken_.store(lilv_plugin_has_feature(plugin, broken), std::memory_order_relaxed);
            lilv_node_free(broken);
            for (std::size_t n = 0; n < count; ++n) {
                auto instance = std::make_unique<Instance>();
                instance->instance = lilv_plugin_instantiate(plugin, rate, features_.data());
                if (instance->instance == nullptr)
                    throw PluginError("The LV2 plug-in " + info_.uri + " could not be instantiated.");
                connectFixedPorts(*instance, maximumFrames);
                made.push_back(std::move(instance));
            }
        }
        {
            Exclusive exclusive(*this);
            std::swap(instances_, made);
            rate_ = rate;
            maximumFrames_ = maximumFrames;
        }
        made.clear();
        if (carried) setFullState(*carried);
    }

    void connectFixedPorts(Instance& instance, std::uint32_t maximumFrames)
    {
        instance.controlOutputs.assign(info_.ports.size(), 0.0f);
        std::size_t others = 0;
        for (const PortInfo& port : info_.ports)
            if (port.kind == PortKind::otherIn || port.kind == PortKind::otherOut) ++others;
        instance.other.assign(others * maximumFrames, 0.0f);
        std::size_t other = 0;
        for (const PortInfo& port : info_.ports) {
            switch (port.kind) {
            case PortKind::audioIn:
            case PortKind::audioOut:
                break; // per buffer
            case PortKind::controlIn:
                lilv_instance_connect_port(instance.instance, port.index, &controls_[port.index]);
                break;
            case PortKind::controlOut:
                lilv_instance_connect_port(instance.instance, port.index, &instance.controlOutputs[port.index]);
                break;
            case PortKind::atomIn:
            case PortKind::atomOut:
                instance.atoms.emplace_back(atomCapacity / sizeof(std::uint64_t), 0);
                instance.atomPorts.emplace_back(port.index, port.kind == PortKind::atomIn);
                lilv_instance_connect_port(instance.instance, port.index, instance.atoms.back().data());
                break;
            case PortKind::otherIn:
            case PortKind::otherOut:
                lilv_instance_connect_port(instance.instance, port.index, instance.other.data() + other++ * maximumFrames);
                break;
            }
        }
        resetAtoms(instance);
    }

    void restore(const LilvState* state)
    {
        const LV2_Feature* features[] = {&mapFeature_, &unmapFeature_, nullptr};
        Exclusive exclusive(*this);
        if (instances_.empty()) {
            lilv_state_emit_port_values(state, &LV2Unit::setPortValue, this);
            return;
        }
        for (auto& instance : instances_)
            lilv_state_restore(state, instance->instance, &LV2Unit::setPortValue, this, 0, features);
    }

    std::vector<std::pair<std::string, std::string>> presets() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        std::lock_guard guard(world_->lock);
        const LilvPlugin* plugin = findPlugin(*world_, info_.uri);
        if (plugin == nullptr) return out;
        LilvNodes* related = lilv_plugin_get_related(plugin, world_->preset);
        LILV_FOREACH (nodes, i, related) {
            const LilvNode* preset = lilv_nodes_get(related, i);
            lilv_world_load_resource(world_->world, preset);
            std::string name = takeText(lilv_world_get(world_->world, preset, world_->label, nullptr));
            if (name.empty()) name = text(preset);
            out.emplace_back(text(preset), std::move(name));
        }
        lilv_nodes_free(related);
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        return out;
    }

    // lilv asks for and sets control port values by symbol.
    static const void* portValue(const char* symbol, void* data, std::uint32_t* size, std::uint32_t* type)
    {
        auto* self = static_cast<LV2Unit*>(data);
        for (const PortInfo& port : self->info_.ports)
            if (port.kind == PortKind::controlIn && port.symbol == symbol) {
                *size = sizeof(float);
                *type = self->floatType_;
                return &self->controls_[port.index];
            }
        *size = 0;
        *type = 0;
        return nullptr;
    }

    static void setPortValue(const char* symbol, void* data, const void* value, std::uint32_t size, std::uint32_t type)
    {
        auto* self = static_cast<LV2Unit*>(data);
        float number = 0;
        if (type == self->floatType_ && size == sizeof(float)) number = *static_cast<const float*>(value);
        else if (type == self->doubleType_ && size == sizeof(double)) number = static_cast<float>(*static_cast<const double*>(value));
        else if (type == self->intType_ && size == sizeof(std::int32_t)) number = static_cast<float>(*static_cast<const std::int32_t*>(value));
        else return;
        for (const auto& control : self->controlInputs_)
            if (control.parameter != nullptr && control.parameter->identifier() == symbol) control.parameter->setValue(number);
    }

    std::shared_ptr<World> world_;
    const PluginInfo info_;
    // Control input values the instances read, copied from the parameters
    // at the top of every buffer.
    std::vector<float> controls_;
    std::vector<ControlInput> controlInputs_;
    std::vector<std::uint32_t> audioIn_;
    std::vector<std::uint32_t> audioOut_;
    std::optional<std::uint32_t> latencyPort_;
    std::vector<std::unique_ptr<Instance>> instances_;
    double rate_ = 0;
    std::uint32_t maximumFrames_ = 0;
    mutable std::atomic<bool> busy_{false};
    std::atomic<bool> inPlaceBroken_{false};
    std::atomic<float> latencyFrames_{0.0f};

    LV2_URID floatType_ = world_->id(LV2_ATOM__Float);
    LV2_URID doubleType_ = world_->id(LV2_ATOM__Double);
    LV2_URID intType_ = world_->id(LV2_ATOM__Int);
    LV2_URID sequenceType_ = world_->id(LV2_ATOM__Sequence);
    LV2_URID chunkType_ = world_->id(LV2_ATOM__Chunk);

    // Features: the options point at the block limits and rate, which live
    // as long as the unit.
    struct BlockLimits {
        std::int32_t maximum = 4096;
        std::int32_t minimum = 1;
    } blockLimits_;
    float sampleRateValue_ = static_cast<float>(referenceRate);
    LV2_Options_Option options_[4] = {
        {LV2_OPTIONS_INSTANCE, 0, world_->id(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), intType_,
            &blockLimits_.maximum},
        {LV2_OPTIONS_INSTANCE, 0, world_->id(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t), intType_,
            &blockLimits_.minimum},
        {LV2_OPTIONS_INSTANCE, 0, world_->id(LV2_PARAMETERS__sampleRate), sizeof(float), floatType_,
            &sampleRateValue_},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    LV2_Feature mapFeature_{LV2_URID__map, &world_->map};
    LV2_Feature unmapFeature_{LV2_URID__unmap, &world_->unmap};
    LV2_Feature optionsFeature_{LV2_OPTIONS__options, options_};
    LV2_Feature boundedFeature_{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LV2_Feature logFeature_{LV2_LOG__log, &world_->log};
    std::vector<const LV2_Feature*> features_{
        &mapFeature_, &unmapFeature_, &optionsFeature_, &boundedFeature_, &logFeature_, nullptr};
};

// Every installed plug-in that fits an effect slot. Reads each plug-in's
// description: the slow part of listing.
std::vector<ListedPlugin> listPlugins(World& world)
{
    std::vector<ListedPlugin> found;
    std::lock_guard guard(world.lock);
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world.world);
    LILV_FOREACH (plugins, i, plugins) {
        const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
        const auto ins = lilv_plugin_get_num_ports_of_class(plugin, world.audioPort, world.inputPort, nullptr);
        const auto outs = lilv_plugin_get_num_ports_of_class(plugin, world.audioPort, world.outputPort, nullptr);
        if ((ins != 1 && ins != 2) || outs != ins) continue;
        ListedPlugin c;
        c.uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        if (c.uri.size() > maximumURIBytes) continue;
        c.name = fittedName(takeText(lilv_plugin_get_name(plugin)));
        c.author = fittedName(takeText(lilv_plugin_get_author_name(plugin)));
        if (c.name.empty()) c.name = fittedName(c.uri);
        if (c.author.empty()) c.author = fittedName(authority(c.uri));
        const auto versionOf = [&](const LilvNode* predicate) {
            LilvNodes* values = lilv_plugin_get_value(plugin, predicate);
            const LilvNode* first = values != nullptr ? lilv_nodes_get_first(values) : nullptr;
            const int value = first != nullptr && lilv_node_is_int(first) ? lilv_node_as_int(first) : 0;
            lilv_nodes_free(values);
            return static_cast<std::uint32_t>(std::clamp(value, 0, 0xFF));
        };
        c.version = versionOf(world.minorVersion) << 8 | versionOf(world.microVersion);
        found.push_back(std::move(c));
    }
    return found;
}

} // namespace

std::uint32_t subtypeCode(std::string_view uri, std::uint32_t attempt)
{
    if (attempt == 0) return fnv1a(uri);
    return fnv1a(std::string(uri) + "\n" + std::to_string(attempt));
}

std::uint32_t manufacturerCode(std::string_view uri)
{
    return fnv1a(authority(uri));
}

std::string missingFeatureText(std::string_view featureURI)
{
    return "The plug-in needs the LV2 feature " + std::string(featureURI) + ", which Tolvan does not provide.";
}

std::size_t registerComponents(ComponentRegistry& registry, const std::optional<std::string>& searchPath,
    const std::optional<std::filesystem::path>& cacheFile)
{
    const std::string path = expandedSearchPath(searchPath.value_or(defaultSearchPath()));
    auto source = std::make_shared<WorldSource>(path);
    // Taken before listing: bundles changed meanwhile give the next listing
    // another fingerprint.
    const std::string fingerprint = cacheFile ? bundleFingerprint(searchFolders(path)) : std::string();
    std::optional<std::vector<ListedPlugin>> cached;
    if (cacheFile) cached = readScanCache(*cacheFile, fingerprint);
    std::vector<ListedPlugin> candidates = cached ? std::move(*cached) : listPlugins(*source->get());
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.uri < b.uri; });
    if (candidates.size() > maximumListedPlugins) candidates.resize(maximumListedPlugins);
    if (cacheFile && !cached) writeScanCache(*cacheFile, fingerprint, candidates);

    // What is registered already, read once: a lookup per plug-in would make
    // registering thousands of them take seconds.
    std::set<std::string, std::less<>> known;
    std::set<std::pair<std::uint32_t, std::uint32_t>> takenEffectCodes; // subtype, manufacturer
    for (const auto& component : registry.components({})) {
        if (!component.identifier.empty()) known.insert(component.identifier);
        const auto& d = component.description;
        if (d.componentType == componentTypeEffect) takenEffectCodes.emplace(d.componentSubType, d.componentManufacturer);
    }

    std::size_t registered = 0;
    for (const auto& c : candidates) {
        if (!known.insert(c.uri).second) continue;
        Component component{
            {componentTypeEffect, 0, manufacturerCode(c.uri), 0, 0}, c.name, c.author, c.version, true, c.uri};
        for (std::uint32_t attempt = 0; component.description.componentSubType == 0; ++attempt) {
            const std::uint32_t subtype = subtypeCode(c.uri, attempt);
            if (takenEffectCodes.emplace(subtype, component.description.componentManufacturer).second)
                component.description.componentSubType = subtype;
        }
        registry.registerComponent(component, [source, uri = c.uri](const Component& registered) {
            const std::shared_ptr<World> world = source->get();
            PluginInfo info;
            {
                std::lock_guard guard(world->lock);
                const LilvPlugin* plugin = findPlugin(*world, uri);
                if (plugin == nullptr)
                    return InstantiationResult{nullptr, "The LV2 plug-in " + uri + " is no longer installed.", 0};
                info = pluginInfo(*world, plugin);
            }
            if (!info.missingFeatures.empty())
                return InstantiationResult{nullptr, missingFeatureText(info.missingFeatures.front()), 0};
            auto unit = std::make_shared<LV2Unit>(registered, world, std::move(info));
            unit->instantiateFirst(); // throws PluginError: the registry reports its text
            return InstantiationResult{std::move(unit), std::nullopt, 0};
        });
        ++registered;
    }
    return registered;
}

} // namespace platform::plugins::lv2
