#include "Platform/Plugins/LV2World.hpp"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>

namespace platform::plugins::lv2 {

World::World(const std::string& searchPath)
{
    world = lilv_world_new();
    LilvNode* path = lilv_new_string(world, searchPath.c_str());
    lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world);
    audioPort = uri(LV2_CORE__AudioPort);
    controlPort = uri(LV2_CORE__ControlPort);
    inputPort = uri(LV2_CORE__InputPort);
    outputPort = uri(LV2_CORE__OutputPort);
    atomPort = uri(LV2_ATOM__AtomPort);
    toggled = uri(LV2_CORE__toggled);
    integer = uri(LV2_CORE__integer);
    enumeration = uri(LV2_CORE__enumeration);
    sampleRate = uri(LV2_CORE__sampleRate);
    reportsLatency = uri(LV2_CORE__reportsLatency);
    unit = uri(LV2_UNITS__unit);
    unitSymbol = uri(LV2_UNITS__symbol);
    minorVersion = uri(LV2_CORE__minorVersion);
    microVersion = uri(LV2_CORE__microVersion);
    stateInterface = uri(LV2_STATE__interface);
    preset = uri(LV2_PRESETS__Preset);
    label = uri("http://www.w3.org/2000/01/rdf-schema#label");
    requiredFeature = uri(LV2_CORE__requiredFeature);
    x11UI = uri(LV2_UI__X11UI);
}

World::~World()
{
    for (LilvNode* node : {audioPort, controlPort, inputPort, outputPort, atomPort, toggled, integer, enumeration,
             sampleRate, reportsLatency, unit, unitSymbol, minorVersion, microVersion, stateInterface, preset, label,
             requiredFeature, x11UI})
        lilv_node_free(node);
    lilv_world_free(world);
}

LV2_URID World::mapURI(LV2_URID_Map_Handle handle, const char* uri)
{
    auto* self = static_cast<World*>(handle);
    std::lock_guard guard(self->uridLock);
    const auto found = self->ids.find(std::string_view(uri));
    if (found != self->ids.end()) return found->second;
    self->uris.emplace_back(uri);
    const auto id = static_cast<LV2_URID>(self->uris.size());
    self->ids.emplace(uri, id);
    return id;
}

const char* World::unmapURID(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    auto* self = static_cast<World*>(handle);
    std::lock_guard guard(self->uridLock);
    return urid == 0 || urid > self->uris.size() ? nullptr : self->uris[urid - 1].c_str();
}

std::shared_ptr<World> WorldSource::get()
{
    std::lock_guard guard(lock_);
    if (!world_) world_ = std::make_shared<World>(searchPath_);
    return world_;
}

std::string text(const LilvNode* node)
{
    const char* value = node != nullptr ? lilv_node_as_string(node) : nullptr;
    return value != nullptr ? value : "";
}

std::string takeText(LilvNode* node)
{
    std::string value = text(node);
    lilv_node_free(node);
    return value;
}

const LilvPlugin* findPlugin(World& w, const std::string& uri)
{
    LilvNode* node = lilv_new_uri(w.world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), node);
    lilv_node_free(node);
    return plugin;
}

} // namespace platform::plugins::lv2
