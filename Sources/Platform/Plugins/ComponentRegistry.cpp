#include "Platform/Plugins/ComponentRegistry.hpp"

#include "Platform/Plugins/PluginError.hpp"
#include "Platform/Plugins/TestUnits.hpp"
#include "Platform/Plugins/FourCharCode.hpp"
#include "Platform/Plugins/LV2Components.hpp"
#include "Platform/Plugins/LV2ScanCache.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include "Support/FaultReport.hpp"

#include <cmath>
#include <exception>

namespace platform::plugins {

ComponentRegistry::ComponentRegistry()
    : queue_(std::make_unique<dispatch::SerialQueue>("tolvan.audiounits.instantiate"))
{
}

ComponentRegistry::~ComponentRegistry() = default;

ComponentRegistry& ComponentRegistry::shared()
{
    static ComponentRegistry* const registry = [] {
        auto* r = new ComponentRegistry();
        testunits::registerTestUnits(*r);
        lv2::registerComponents(*r, std::nullopt, lv2::defaultScanCacheFile());
        return r;
    }();
    return *registry;
}

void ComponentRegistry::registerComponent(const Component& component, ComponentFactory factory)
{
    const ComponentDescription& d = component.description;
    if (d.componentType == 0 || d.componentSubType == 0 || d.componentManufacturer == 0)
        throw PluginError("A component needs a type, a subtype and a manufacturer code.");
    if (!factory) throw PluginError("A component needs a factory.");
    std::lock_guard guard(lock_);
    const auto codes = std::make_tuple(d.componentType, d.componentSubType, d.componentManufacturer);
    if (codes_.contains(codes))
        throw PluginError("A component " + fourCharCodeText(d.componentType) + " "
            + fourCharCodeText(d.componentSubType) + " " + fourCharCodeText(d.componentManufacturer)
            + " is registered already.");
    entries_.push_back(Entry{component, std::move(factory)});
    codes_.insert(codes);
}

std::vector<Component> ComponentRegistry::components(const ComponentDescription& search) const
{
    std::lock_guard guard(lock_);
    std::vector<Component> out;
    for (const auto& entry : entries_)
        if (search.matches(entry.component.description)) out.push_back(entry.component);
    return out;
}

void ComponentRegistry::instantiate(
    const ComponentDescription& description, InstantiationOptions options, InstantiationCompletion completion)
{
    std::optional<Entry> found;
    {
        std::lock_guard guard(lock_);
        for (const auto& entry : entries_)
            if (entry.component.description.sameComponent(description)) {
                found = entry;
                break;
            }
    }
    auto shared = std::make_shared<InstantiationCompletion>(std::move(completion));
    if (!found) {
        const std::string text = "No component " + fourCharCodeText(description.componentType) + " "
            + fourCharCodeText(description.componentSubType) + " "
            + fourCharCodeText(description.componentManufacturer) + " is installed.";
        queue_->async([shared, text] { (*shared)(nullptr, text); });
        return;
    }
    dispatch::SerialQueue* queue = queue_.get();
    // The factory runs the component's own code: should it crash the
    // process, the caller's mark names it.
    std::optional<kelmar::FaultReport::Note> note;
    if (const auto* marked = kelmar::FaultReport::current()) note = *marked;
    queue_->async([shared, entry = std::move(*found), options, queue, note = std::move(note)] {
        InstantiationResult result;
        try {
            const kelmar::FaultReport::Scope markedHere(note ? &*note : nullptr);
            result = entry.factory(entry.component);
        } catch (const std::exception& error) {
            result = InstantiationResult{nullptr, std::string(error.what()), 0};
        }
        if (result.unit) result.unit->outOfProcess_ = options == InstantiationOptions::loadOutOfProcess;
        if (!result.unit && !result.error) result.error = "The component gave no unit.";
        const double delay = result.completionDelaySeconds;
        if (std::isnan(delay) || std::isinf(delay)) return; // never completes
        auto deliver = [shared, unit = std::move(result.unit), error = std::move(result.error)] {
            (*shared)(unit, error);
        };
        if (delay > 0)
            queue->after(delay, std::move(deliver));
        else
            deliver();
    });
}

} // namespace platform::plugins
