#pragma once

// This process's view of the PipeWire graph: the connection to the daemon
// (a thread loop of its own), and a mirror of the objects the backend reads
// (nodes, clients, devices, ports, links) and of the session manager's
// "default" and "settings" metadata. The mirror only records what the
// daemon says; what it means for the audio interface, the held streams and
// the tap filters is decided by their owners, which it tells once per batch
// of events: the daemon's messages arrive in bursts (a client that appears
// brings its node, ports, links and metadata at once), and each is recorded
// as it comes in the mirror's tables (see GraphTables) by their one writer
// (see GraphMirrorEvents), but the owners look at the whole graph once the
// loop has dispatched the burst.
//
// Everything here is read and changed with the loop lock held (see Locked);
// the events arrive on the loop's thread, which holds it.

#include "Platform/PipeWire/GraphMirrorChanges.hpp"
#include "Platform/PipeWire/GraphMirrorEvents.hpp"
#include "Platform/PipeWire/GraphMirrorReading.hpp"
#include "Platform/PipeWire/GraphProperties.hpp"
#include "Platform/PipeWire/GraphTables.hpp"
#include "Platform/PipeWire/LinkWatches.hpp"
#include "Platform/PipeWire/MirroredObject.hpp"
#include "Platform/PipeWire/VolumeParams.hpp"

#include <pipewire/pipewire.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pipewire {

// Holds the loop lock for a scope.
class Locked {
public:
    explicit Locked(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~Locked() { pw_thread_loop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pw_thread_loop* loop_;
};

class GraphMirror : private LinkWatches::Graph,
                    private GraphMirrorChanges::Graph,
                    private GraphMirrorEvents::Graph,
                    private GraphMirrorReading::Graph {
public:
    // A bound node, client or device, and how much of a node a mirror with
    // a view keeps (see MirroredObject).
    using Object = MirroredObject;
    using Interest = MirroredObject::Interest;
    using Port = GraphTables::Port;
    using Link = GraphTables::Link;

    // What the owners are told (on the loop's thread, lock held).
    struct Events {
        std::function<void(const std::string& line)> log;
        // Something in the mirror changed: once after each batch of events.
        std::function<void()> changed;
        // The object with this global id is gone (before `changed`).
        std::function<void(std::uint32_t id)> removed;
        // The daemon says a "default" metadata key was set (before `changed`);
        // a null key clears the subject, a null value the key.
        std::function<void(std::uint32_t subject, const char* key, const char* value)> defaultSet;
        // The session manager's "default" metadata went, and with it every
        // default and every stream's target (before `changed`).
        std::function<void()> defaultsCleared;
        // The connection to the daemon is lost (it stopped, crashed or
        // restarts): nothing in the mirror holds any more.
        std::function<void()> lost;
    };

    // What a process that needs only part of the graph mirrors of it (a tap
    // worker's view: see GraphMirrorEvents::View).
    using View = GraphMirrorEvents::View;
    // Unset: the whole graph. Set before connect; changed later, it takes
    // effect with review.
    std::optional<View> view;

    // Who this process is among the graph's clients, given as the mirror is
    // made.
    struct Client {
        // What the connection is called among the graph's clients
        // (`application.name`); empty: PipeWire's default. See rename.
        std::string name;
        // Whether this process's log says when the session manager goes and
        // comes back: one process of ours says it, not every tap worker too.
        bool tellsOfTheSessionManager = true;
        // The service's process id: this process's own in the service, the
        // service's (its parent's) in a tap worker. 0: this process's.
        std::int32_t servicePID = 0;
        // The path of the tap workers' program: a process of this user that
        // runs it is one of the service's too, though another run of the
        // service started it (a worker playing on after its service stopped,
        // or the next run's). Empty: none is.
        std::string workerProgram;
    };

    GraphMirror(Events events, Client client);
    // A client of the default name that tells of the session manager, in
    // this process as the service.
    explicit GraphMirror(Events events);
    ~GraphMirror();
    GraphMirror(const GraphMirror&) = delete;
    GraphMirror& operator=(const GraphMirror&) = delete;

    // Connects and reads the graph (two round trips: the globals, then the
    // objects bound from them), then runs `settled` with the lock still
    // held; false when no daemon answers.
    bool connect(const std::function<void()>& settled);
    // Stops the loop and drops every proxy; the connection ends.
    void disconnect();
    // Reads the graph again through the view as it is now (loop lock held,
    // not on the loop's thread): the daemon announces every object again
    // and the "default" metadata's every key, and what the view now takes is
    // bound; what was bound stays. False when the connection is gone.
    bool review();
    // Judges the streams announced as `judged` whose properties are known,
    // and lets go of those the view does not keep (loop lock held).
    void judge();
    // How many of the graph's objects this mirror holds: nodes, clients,
    // devices, ports, links and the subjects of the "default" metadata.
    std::size_t objectCount() const;
    // How many properties of those objects it holds.
    std::size_t propertyCount() const;
    // Calls the connection `name` from now on, also after a reconnection
    // (loop lock held).
    void rename(const std::string& name);
    // After the connection is lost: forgets the daemon that went (every
    // object and metadata of it, and the connection itself). Whoever keeps
    // proxies of the old connection drops them first. Loop lock held.
    void dropConnection();
    // Then connects again, reading the graph as `connect` does; false while
    // no daemon answers. Loop lock held, not on the loop's thread.
    bool reconnect(const std::function<void()>& settled);

    // The real-time priority of the thread that runs our filters' processing
    // (the context's data loop, which PipeWire's real-time module raises
    // when the process's limits or rtkit allow it); nothing when it runs
    // without.
    std::optional<int> dataThreadPriority() const;

    // Waits (loop lock held, not on the loop thread) until the daemon has
    // handled every request sent so far, `seconds` at most; false when the
    // connection is gone or the daemon did not answer in time.
    bool sync(double seconds = 2.0);
    // Runs `then` on the loop thread once the daemon has handled every
    // request sent so far (this process's writes among them), so that
    // another client reading the graph from then on reads them; never when
    // the connection goes first. Loop lock held.
    void afterRoundTrip(std::function<void()> then) const;
    // How long each round trip of the first reading of the graph (on
    // connecting, and when read again) is waited for: a daemon that does
    // not answer within it is taken as stalled.
    static constexpr double roundTripSeconds = 5.0;

    // ---- reading (loop lock held): what the mirror says of the graph (see
    // GraphMirrorReading, which answers each)
    const Object* node(std::uint32_t id) const { return reading_.node(id); }
    const Object* clientOf(const Object& n) const { return reading_.clientOf(n); }
    const Properties& deviceProps(const Object& n) const { return reading_.deviceProps(n); }
    const Object* nodeNamed(const std::string& name) const { return reading_.nodeNamed(name); }
    bool isOurs(const Object& n) const { return reading_.isOurs(n); }
    bool isServiceProcess(std::int32_t pid) const { return reading_.isServiceProcess(pid); }
    bool isAudioSystemStream(const Object& n) const { return reading_.isAudioSystemStream(n); }
    bool waitsForASink(const Object& n) const { return reading_.waitsForASink(n); }
    VolumeState volumeOf(const Object& n, const Object** device = nullptr, std::optional<Route>* route = nullptr) const
    {
        return reading_.volumeOf(n, device, route);
    }
    std::uint32_t portCount(std::uint32_t nodeID, bool output) const { return reading_.portCount(nodeID, output); }
    std::uint32_t channels(const Object& n) const { return reading_.channels(n); }
    double graphRate() const { return reading_.graphRate(); }
    std::optional<double> forcedGraphRate() const { return reading_.forcedGraphRate(); }
    double rate(const Object& n) const { return reading_.rate(n); }
    std::optional<double> forcedRate(const Object& n) const { return reading_.forcedRate(n); }
    std::uint32_t graphQuantum() const { return reading_.graphQuantum(); }
    std::uint32_t longestQuantumAhead() const { return reading_.longestQuantumAhead(); }
    std::optional<std::string> defaultName(const char* key) const { return reading_.defaultName(key); }
    std::optional<std::string> target(std::uint32_t stream) const { return reading_.target(stream); }
    std::vector<std::uint32_t> portsOf(std::uint32_t node, bool output, bool monitor) const
    {
        return reading_.portsOf(node, output, monitor);
    }
    // ---- the service's hold sinks (see StreamHolds)
    bool isOwnHold(const Object& n) const { return reading_.isOwnHold(n); }
    const Object* ownHold(const std::string& name) const { return reading_.ownHold(name); }
    std::optional<std::string> holdTarget(const std::string& name) const { return reading_.holdTarget(name); }
    std::optional<std::string> holdNamedBy(const std::optional<std::string>& target) const
    {
        return reading_.holdNamedBy(target);
    }
    void rememberOwnHolds() { reading_.rememberOwnHolds(); }
    bool seesUnrecordedHold() const { return reading_.seesUnrecordedHold(); }
    // ---- what the daemon made for the service (who the service is: see Client)
    // Takes a serial for a node the daemon made for the service (see
    // GraphTables::ownNodeSerials); it stays so under this daemon, which
    // never gives a serial again.
    void addOwnNodeSerial(std::int64_t serial) { tables_.ownNodeSerials.insert(serial); }

    void log(const std::string& line) const override;

    // Counts the mirror's changes: whatever is worked out from the mirror
    // holds while this stays the same. Every change the daemon tells and
    // every write of a "default" key (whose writer mirrors it at once)
    // counts, and so does a lost connection.
    std::uint64_t revision() const override { return revision_; }
    // Something changed: the owners are told once the loop has dispatched
    // every event that arrived with this one (at once for a mirror filled
    // by hand, which has no loop: it only counts).
    void changed() override;

    // ---- changing the graph (loop lock held)
    pw_proxy* createLink(std::uint32_t outputPort, std::uint32_t inputPort, bool passive = false);
    // Whether a link made by createLink carried audio and has stood paused
    // for a second while both its nodes run. PipeWire 0.3 can leave a link
    // so for good when a device's ports are configured again under it (a
    // session manager that starts does that to every device it finds); only
    // a new link carries again. A link passes through paused on its way back
    // to active too, and destroying it then crashed the daemon (0.3.65).
    bool linkStalled(pw_proxy* link) const;
    // Whether a link made by createLink has its buffers (paused or
    // active): from then on the graph runs its two nodes with one driver.
    bool linkReady(pw_proxy* link) const;
    // Has the mirror's owners reconcile again `ns` from now.
    void checkLinksAgainIn(std::uint64_t ns) { linkWatches_.checkAgainIn(ns); }
    // Writes a "default" metadata key (a null value clears it) and mirrors
    // it at once, with or without the metadata: the daemon's echo comes
    // later, and a check in between must not take this process's own write
    // for someone else's. False without the metadata.
    bool writeDefault(std::uint32_t subject, const char* key, const char* type, const char* value);
    // Writes a key whose echo is waited for (the default devices, which the
    // session manager answers): the mirror changes only as the daemon tells it.
    bool writeDefaultUnmirrored(std::uint32_t subject, const char* key, const char* type, const char* value);
    // PipeWire 0.3.65 tells a "default" metadata change made while any
    // client binds that metadata only to the clients binding it: every other
    // client never hears it, and its mirror stays as it was. A process that
    // finds its mirror at odds with the graph asks for the metadata to be
    // read again: a new binding hears every key as it stands, and replaces
    // `defaults` with it once a round trip after it has come back (the daemon
    // reads nothing more of a binding client until the metadata's owner has
    // told it every key). Returns the number `defaultsReread` reaches once a
    // reading begun after this call is done; one at a time, so one asked for
    // while another runs begins when that ends. On the loop's thread or with
    // the loop lock held.
    std::uint64_t rereadDefaults();
    std::uint64_t defaultsReread = 0;

    // ---- the connection
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    bool connected = false;

private:
    // The tables, and what the events bind besides: declared before the
    // views of them below and the collaborators that use them.
    GraphTables tables_;
    GraphMirrorEvents::Bindings bindings_;

public:
    // ---- the mirror's tables, read: written only by its events (see
    // GraphTables), and by this mirror for its own writes of the metadata
    // and the nodes the daemon made for it.
    const GraphTables& tables() const { return tables_; }
    const GraphTables::Objects& nodes = tables_.nodes;
    const GraphTables::Objects& clients = tables_.clients;
    const GraphTables::Objects& devices = tables_.devices;
    const std::map<std::uint32_t, Port>& ports = tables_.ports;
    const std::map<std::uint32_t, Link>& links = tables_.links;
    const GraphTables::Keys& defaults = tables_.defaults;
    const std::map<std::string, std::string>& settings = tables_.settings;
    const std::map<std::uint32_t, std::string>& factories = tables_.factories;
    const std::set<std::int64_t>& ownNodeSerials = tables_.ownNodeSerials;
    const std::optional<std::uint32_t>& daemonCookie = tables_.daemonCookie;
    // The registry and the "default" and "settings" metadata bound (null
    // while not bound).
    pw_registry* const& registry = bindings_.registry;
    pw_proxy* const& defaultMetadata = bindings_.defaultMetadata;
    pw_proxy* const& settingsMetadata = bindings_.settingsMetadata;

    // ---- a mirror filled by hand: never connected (a test's fixture of
    // tables, a fuzzer's graph), so nothing writes its tables but the hand.
    // Its tables to write; only while it has never connected.
    GraphTables& byHand();
    // A bound object's news, told by hand as the daemon tells them.
    void tellNodeInfo(Object& n, const pw_node_info* info);
    void tellClientInfo(Object& c, const pw_client_info* info);

private:
    // The links this process makes (see createLink), and what they use of the mirror.
    pw_core* linkCore() const override;
    std::uint32_t nodeOfPort(std::uint32_t port) const override;
    bool nodeRunning(std::uint32_t node) const override;
    void linkChanged() override;

    // What the daemon tells, recorded by the events, and what they use of
    // the mirror.
    pw_core* daemonCore() const override;
    bool isConnected() const override;
    const std::optional<View>& mirrorView() const override;
    bool tellsOfSessionManager() const override;
    void counted() override;
    void tellRemoved(std::uint32_t id) override;
    void tellDefaultSet(std::uint32_t subject, const char* key, const char* value) override;
    void tellDefaultsCleared() override;
    void defaultsGone() override;
    void forgetSubject(std::uint32_t id) override;
    void roundTripDone(int seq) override;
    void connectionLost() override;
    // The writes to the "default" metadata and its readings anew (see
    // rereadDefaults), and what they use of the mirror.
    pw_proxy* defaultBinding() const override;
    pw_proxy* bindDefaultsAgain() override;
    pw_core* changesCore() const override;
    bool keepsSubject(std::uint32_t subject) const override;
    void wrote() override;
    void adoptDefaults(pw_proxy* binding, GraphMirrorChanges::Keys read) override;
    void rereadReached(std::uint64_t reading) override;
    // What the reading asks of the mirror.
    std::int32_t serviceProcess() const override;
    const std::string& workerExecutable() const override;
    static void onIdle(void* data);
    // Connects the core and reads the graph (lock held).
    bool openCore(const std::function<void()>& settled);

    Events events_;
    Client client_;
    spa_source* idle_ = nullptr; // enabled while a change waits to be told
    LinkWatches linkWatches_{*this};
    bool changePending_ = false;
    std::uint64_t revision_ = 0;
    int pendingSync_ = -1;
    bool syncDone_ = false;
    mutable std::vector<std::pair<int, std::function<void()>>> afterRoundTrips_;
    GraphMirrorChanges changes_{*this};
    // What the daemon tells (the registry, the objects bound, the metadata
    // and the core), recorded in the mirror.
    GraphMirrorEvents daemonEvents_{tables_, bindings_, *this};
    // What the mirror says of the graph, read from its tables.
    GraphMirrorReading reading_{tables_, *this};
};

} // namespace platform::pipewire
