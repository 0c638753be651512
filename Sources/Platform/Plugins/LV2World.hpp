#pragma once

// The lilv world the LV2 components of one listing share: what lilv found in
// the bundle folders, the URID map every plug-in and plug-in window of it
// uses, and the nodes hosting asks about.

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::plugins::lv2 {

// lilv is not thread-safe: every call on the world holds `lock`. The render
// thread never touches the world.
struct World {
    std::mutex lock;
    LilvWorld* world = nullptr;

    // URID map: plug-ins may call it from any thread.
    std::mutex uridLock;
    std::map<std::string, LV2_URID, std::less<>> ids;
    // URID n is uris[n - 1]. A deque: what `unmap` handed out stays valid
    // (as LV2 requires) while later URIs are mapped.
    std::deque<std::string> uris;
    LV2_URID_Map map{this, &World::mapURI};
    LV2_URID_Unmap unmap{this, &World::unmapURID};
    LV2_Log_Log log{this, &World::printf, &World::vprintf};

    // Nodes used while hosting.
    LilvNode* audioPort = nullptr;
    LilvNode* controlPort = nullptr;
    LilvNode* inputPort = nullptr;
    LilvNode* outputPort = nullptr;
    LilvNode* atomPort = nullptr;
    LilvNode* toggled = nullptr;
    LilvNode* integer = nullptr;
    LilvNode* enumeration = nullptr;
    LilvNode* sampleRate = nullptr;
    LilvNode* reportsLatency = nullptr;
    LilvNode* unit = nullptr;
    LilvNode* unitSymbol = nullptr;
    LilvNode* minorVersion = nullptr;
    LilvNode* microVersion = nullptr;
    LilvNode* stateInterface = nullptr;
    LilvNode* preset = nullptr;
    LilvNode* label = nullptr;
    LilvNode* requiredFeature = nullptr;
    LilvNode* x11UI = nullptr;

    // Loads the bundles of `searchPath` (folders separated by ':').
    explicit World(const std::string& searchPath);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    LilvNode* uri(const char* text) const { return lilv_new_uri(world, text); }
    LV2_URID id(const char* uri) { return mapURI(this, uri); }

    static LV2_URID mapURI(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapURID(LV2_URID_Unmap_Handle handle, LV2_URID urid);
    // Plug-ins may log from the render thread: messages are dropped.
    static int printf(LV2_Log_Handle, LV2_URID, const char*, ...) { return 0; }
    static int vprintf(LV2_Log_Handle, LV2_URID, const char*, va_list) { return 0; }
};

// The world of one listing, loaded when something first needs it: loading
// reads only the bundles' manifests, but a listing read from the cache
// needs nothing of it until a plug-in is instantiated.
class WorldSource {
public:
    explicit WorldSource(std::string searchPath) : searchPath_(std::move(searchPath)) {}
    std::shared_ptr<World> get();

private:
    std::mutex lock_;
    const std::string searchPath_;
    std::shared_ptr<World> world_;
};

// Text of a node, empty for none: plug-in descriptions may lack anything.
std::string text(const LilvNode* node);
// Text of a node, and frees it.
std::string takeText(LilvNode* node);
// The plug-in of `uri`, or nullptr. Called with the world's lock held.
const LilvPlugin* findPlugin(World& w, const std::string& uri);

} // namespace platform::plugins::lv2
