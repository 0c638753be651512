#pragma once

// The components that can be instantiated, and their instantiation.
//
// Only registered components are ever instantiated: a description is looked
// up by its three codes among the registered ones and never turned into a
// file or library name. `shared()` holds the test units (TestUnits) and every
// installed LV2 plug-in that fits an effect slot (see LV2Components); tests
// make registries of their own.

#include "Platform/Plugins/PluginInstance.hpp"
#include "Platform/Plugins/ComponentDescription.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace platform::dispatch {
class SerialQueue;
}

namespace platform::plugins {

struct Component {
    ComponentDescription description;
    std::string name;
    std::string manufacturerName;
    std::uint32_t version = 1;
    // False for components that exist for tests: they instantiate as any
    // other, but no list shown to users offers them.
    bool listed = true;
    // What the component hosts, for components made from installed
    // plug-ins (an LV2 plug-in's URI); empty for the test units.
    std::string identifier = {};
};

enum class InstantiationOptions : std::uint32_t {
    none = 0,
    loadOutOfProcess = 1,
};

// What a component's factory gives: a unit, or an error text. The completion
// is delivered `completionDelaySeconds` later (infinity: never).
struct InstantiationResult {
    std::shared_ptr<PluginInstance> unit;
    std::optional<std::string> error;
    double completionDelaySeconds = 0;
};

using ComponentFactory = std::function<InstantiationResult(const Component&)>;

// Receives the unit, or none and an error text. Runs on the registry's own
// thread, never on the caller's.
using InstantiationCompletion =
    std::function<void(std::shared_ptr<PluginInstance> unit, std::optional<std::string> error)>;

class ComponentRegistry {
public:
    ComponentRegistry();
    ~ComponentRegistry();
    ComponentRegistry(const ComponentRegistry&) = delete;
    ComponentRegistry& operator=(const ComponentRegistry&) = delete;

    // The process's registry, holding the test units and the
    // installed LV2 plug-ins (found on first use).
    static ComponentRegistry& shared();

    // Throws PluginError when a component with the same three codes is
    // registered already, or a code is 0.
    void registerComponent(const Component& component, ComponentFactory factory);

    // Components that satisfy `search`, in registration order.
    std::vector<Component> components(const ComponentDescription& search) const;

    // Instantiates the registered component with exactly these three codes,
    // asynchronously, its factory marked with the caller's fault note (see
    // FaultReport). An unknown component completes with an error text.
    void instantiate(const ComponentDescription& description, InstantiationOptions options,
        InstantiationCompletion completion);

private:
    struct Entry {
        Component component;
        ComponentFactory factory;
    };

    mutable std::mutex lock_;
    std::vector<Entry> entries_;
    // The three codes of every entry, so registering stays quick however
    // many there are.
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> codes_;
    std::unique_ptr<dispatch::SerialQueue> queue_;
};

} // namespace platform::plugins
