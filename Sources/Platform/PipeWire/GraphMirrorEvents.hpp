#pragma once

// What the daemon tells the mirror, recorded as it comes: the registry's
// announcements and removals (the objects bound from them), each bound
// node's, client's and device's news, the "default" and "settings" metadata
// and the core's replies. Under a view (see View) it binds only what is of
// interest, judges the streams as their properties come, and lets go of
// what is not kept. The events are the one writer of the mirror's tables
// (see GraphTables), which the mirror hands them as it makes them, with the
// bindings they keep; what else they need of the mirror they ask through
// their port. Everything here runs on the loop's thread or with the loop
// lock held.

#include "Platform/PipeWire/GraphProperties.hpp"
#include "Platform/PipeWire/GraphTables.hpp"
#include "Platform/PipeWire/MirroredObject.hpp"
#include "Platform/PipeWire/VolumeParams.hpp"

#include <pipewire/pipewire.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::pipewire {

class GraphMirrorEvents {
public:
    using Object = MirroredObject;

    // What a process that needs only part of the graph mirrors of it (a tap
    // worker: its own filter, its hold sink, its application's streams and
    // the devices), as PipeWire's own filter-chain binds only the objects it
    // uses: the registry announces every object, and only those of interest
    // are bound. Clients are bound once a node of its own or a stream names
    // them, and keep only the properties that judge a stream (see
    // isClientKeyRead); ports of the nodes bound are kept, links only when
    // they touch a node of its own or a stream, the "default" metadata only
    // of the core and the nodes bound, and devices are read without their
    // volumes and offered rates. A stream is judged as soon as its own and
    // its client's properties are here, and one not kept lets go at once of
    // all but what its judging reads: when the graph is first read, every
    // stream of every application comes in one burst, and what is let go of
    // only after it still took its room in the heap. A stream not kept is
    // watched (see Interest) and judged again whenever its properties or its
    // client's change, and once per batch of events (what names its process
    // may have changed): a stream whose application names itself only in a
    // later change of its properties, or of its client's, is kept from then
    // on; one kept whose properties say another application's from then on
    // is watched. So what such a process holds grows with the streams of the
    // graph only by what says whose each is.
    struct View {
        // From what the registry announces of a node (its name, media class
        // and client).
        std::function<MirroredObject::Interest(const Properties& announced)> node;
        // A node announced as `judged`, once its own and its client's
        // properties are known: whether it is kept.
        std::function<bool(const Object& node, const Object* client)> keeps;
        // Whether `keeps` reads this key of a stream's properties (kept of a
        // stream not kept).
        std::function<bool(std::string_view key)> reads;
    };

    // What the events bind of the daemon's besides the objects of the
    // tables: the registry and the two metadata they mirror. Null while not
    // bound (always, in a mirror filled by hand).
    struct Bindings {
        pw_registry* registry = nullptr;
        pw_proxy* defaultMetadata = nullptr;
        pw_proxy* settingsMetadata = nullptr;
    };

    // What the events use of the mirror that holds them, beyond its tables.
    class Graph {
    public:
        virtual ~Graph() = default;
        // The mirror's core, and whether it is connected.
        virtual pw_core* daemonCore() const = 0;
        virtual bool isConnected() const = 0;
        // The mirror's view; unset: the whole graph.
        virtual const std::optional<View>& mirrorView() const = 0;
        // Whether this process's log says when the session manager goes and
        // comes back (see GraphMirror::Client).
        virtual bool tellsOfSessionManager() const = 0;
        virtual void log(const std::string& line) const = 0;
        // Something in the mirror changed (see GraphMirror::changed).
        virtual void changed() = 0;
        // An object was bound or let go: the mirror counts it as a change
        // (see GraphMirror::revision), told to its owners with the batch.
        virtual void counted() = 0;
        // What the mirror's owners are told (see GraphMirror::Events).
        virtual void tellRemoved(std::uint32_t id) = 0;
        virtual void tellDefaultSet(std::uint32_t subject, const char* key, const char* value) = 0;
        virtual void tellDefaultsCleared() = 0;
        // The "default" metadata's binding goes: a reading of it anew ends
        // (see GraphMirrorChanges::drop).
        virtual void defaultsGone() = 0;
        // The object with this id is gone: what a reading anew heard of it goes too.
        virtual void forgetSubject(std::uint32_t id) = 0;
        // The daemon finished the round trip with this sequence number.
        virtual void roundTripDone(int seq) = 0;
        // The connection to the daemon is lost.
        virtual void connectionLost() = 0;
    };

    // Writes `tables` and keeps `bindings`, both the mirror's.
    GraphMirrorEvents(GraphTables& tables, Bindings& bindings, Graph& graph)
        : tables_(tables), bindings_(bindings), graph_(graph)
    {
    }
    GraphMirrorEvents(const GraphMirrorEvents&) = delete;
    GraphMirrorEvents& operator=(const GraphMirrorEvents&) = delete;

    // Listens to the mirror's new core and to a registry of it, which
    // announces every object.
    void listen();
    // A registry of its own in place of the mirror's announces every object
    // again; those bound stay (see GraphMirror::review).
    void listenAnew();
    // Lets go of the binding of the "default" metadata (bound again, it says
    // all it holds again).
    void dropDefaultBinding();
    // A new binding of the "default" metadata; null when the connection or
    // the metadata is gone.
    pw_proxy* bindDefaultsAgain() const;
    // A binding of it that heard every key becomes the mirror's.
    void adoptDefaultBinding(pw_proxy* binding);
    // The connection went (see GraphMirror::dropConnection): its session
    // manager's metadata with it.
    void forgetConnection();
    // See GraphMirror::judge.
    void judge();
    // Whether a key of the "default" metadata on this subject is this
    // process's to mirror (under a view, only the core's and its nodes').
    bool mirrorsSubject(std::uint32_t subject) const;

    // A bound node's, client's or device's news (see onNodeInfo).
    void nodeInfo(Object& n, const pw_node_info* info);
    void nodeParam(Object& n, std::uint32_t id, std::uint32_t index, const spa_pod* param);
    void clientInfo(Object& c, const pw_client_info* info);
    void deviceInfo(Object& d, const pw_device_info* info);
    void deviceParam(Object& d, std::uint32_t id, const spa_pod* param);

    // ---- PipeWire's callbacks for a bound object's news (their data: the
    // object, whose owner is these events)
    static void onNodeInfo(void* data, const pw_node_info* info);
    static void onNodeParam(void* data, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next,
        const spa_pod* param);
    static void onClientInfo(void* data, const pw_client_info* info);
    static void onDeviceInfo(void* data, const pw_device_info* info);
    static void onDeviceParam(void* data, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next,
        const spa_pod* param);
    // ---- PipeWire's callbacks (their data: the events)
    static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
        std::uint32_t version, const spa_dict* props);
    static void onGlobalRemove(void* data, std::uint32_t id);
    static int onDefaultMetadata(void* data, std::uint32_t subject, const char* key, const char* type, const char* value);
    static int onSettingsMetadata(void* data, std::uint32_t subject, const char* key, const char* type, const char* value);
    static void onCoreInfo(void* data, const pw_core_info* info);
    static void onCoreDone(void* data, std::uint32_t id, int seq);
    static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);

private:
    using Interest = MirroredObject::Interest;

    // What the tables say of a node, and of its client.
    const Object* node(std::uint32_t id) const;
    const Object* clientOf(const Object& n) const;
    void global(std::uint32_t id, const char* type, const spa_dict* dict);
    void globalRemove(std::uint32_t id);
    // Under a view: whether a link, a metadata subject or a client is of
    // interest, binds the client a node names, lets go of a node and of the
    // clients no node of interest names any more.
    bool linksOf(std::uint32_t node) const;
    void bindClient(std::uint32_t id);
    void dropNode(std::uint32_t id);
    void dropUnnamedClients();
    // Judges a stream announced as `judged` once its own and its client's
    // properties are here, and again whenever asked: kept as one of its own,
    // or watched, its other properties let go of at once. A watched one
    // judged of interest is read anew (see MirroredObject::readAgain) by `judge`.
    void judgeStream(Object& n);
    // Lets go of what a watched stream's judging does not read.
    void watch(Object& n);
    // Binds a watched stream anew, so the daemon tells all its properties again.
    void bindAgain(Object& n);
    // The next stamp of a changed object's properties.
    std::uint64_t nextPropsStamp() { return ++propsStamps_; }
    // Binds the "default" or "settings" metadata announced with this id.
    void bindMetadata(std::uint32_t id, const Properties& props);
    // Logs (once for each object) that volumes it stated could not be taken.
    void reportBadVolumes(Object& o, const VolumeState& state, const char* noun);

    GraphTables& tables_;
    Bindings& bindings_;
    Graph& graph_;
    spa_hook coreHook_{};
    spa_hook registryHook_{};
    spa_hook defaultMetadataHook_{};
    spa_hook settingsMetadataHook_{};
    std::uint64_t propsStamps_ = 0;
    // The session manager's "default" metadata, which goes with it.
    std::uint32_t defaultMetadataID_ = SPA_ID_INVALID;
    bool sessionManagerGone_ = false;
};

} // namespace platform::pipewire
