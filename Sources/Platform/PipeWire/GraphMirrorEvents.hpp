#pragma once

// What the daemon tells the mirror, recorded as it comes: the registry's
// announcements and removals (the objects bound from them), each bound
// node's, client's and device's news, the "default" and "settings" metadata
// and the core's replies. Under a view (see GraphMirror::View) it binds only
// what is of interest, judges the streams as their properties come, and lets
// go of what is not kept. The mirror's tables it records into are the
// mirror's own (public, as its readers read them); what else it needs of the
// mirror it asks through its port. Everything here runs on the loop's thread
// or with the loop lock held.

#include "Platform/PipeWire/GraphProperties.hpp"
#include "Platform/PipeWire/MirroredObject.hpp"
#include "Platform/PipeWire/VolumeParams.hpp"

#include <pipewire/pipewire.h>

#include <cstdint>

namespace platform::pipewire {

class GraphMirror;

class GraphMirrorEvents {
public:
    using Object = MirroredObject;

    // What the events use of the mirror that holds them, beyond its tables.
    class Graph {
    public:
        virtual ~Graph() = default;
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

    GraphMirrorEvents(GraphMirror& mirror, Graph& graph) : mirror_(mirror), graph_(graph) {}
    GraphMirrorEvents(const GraphMirrorEvents&) = delete;
    GraphMirrorEvents& operator=(const GraphMirrorEvents&) = delete;

    // Listens to the mirror's new core and to a registry of it (the
    // mirror's), which announces every object.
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

    // A bound node's, client's or device's news (see GraphMirror::onNodeInfo).
    void nodeInfo(Object& n, const pw_node_info* info);
    void nodeParam(Object& n, std::uint32_t id, std::uint32_t index, const spa_pod* param);
    void clientInfo(Object& c, const pw_client_info* info);
    void deviceInfo(Object& d, const pw_device_info* info);
    void deviceParam(Object& d, std::uint32_t id, const spa_pod* param);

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

    GraphMirror& mirror_;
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
