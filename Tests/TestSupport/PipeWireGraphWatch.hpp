#pragma once

// Watches the graph from inside the test: when each node's "target.object"
// and "target.node" were written in the session manager's "default"
// metadata, when each node appeared, when each link appeared, by the
// names of the nodes it joins, and each hold sink's removal with the
// streams still sent to it then. Times are the test's steady clock as the event arrived here, so
// a move another tool makes is timed from when it reached the graph rather
// than from when the tool was started (starting `pactl` or `pw-metadata`
// and connecting takes a few hundred milliseconds of its own).
//
// Once built, the watch misses nothing: the constructor returns only when
// the graph's objects and the metadata's keys as they are then have come
// in (recorded with the time they came, before any `since` the test takes
// afterwards). The daemon answers a registry with the globals first, and
// only then can the metadata be bound; a write made in between, and written
// over before the binding, showed only as the value it was written over
// with.

#include "TestSupport/Eventually.hpp"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class PipeWireGraphWatch {
public:
    using Clock = std::chrono::steady_clock;

    struct Write {
        Clock::time_point at;
        std::uint32_t subject;
        std::string key, value; // value empty when cleared
    };
    struct Link {
        Clock::time_point at;
        std::string from, to; // node names
    };
    struct Node {
        Clock::time_point at;
        std::string name;
    };
    // A node of a hold sink's name that went, and the nodes whose
    // "target.object" named it (by its serial or its name) as it went.
    // What was written to the metadata reaches this watch before a removal
    // made after it was read: the daemon hands both to every client in the
    // order it handles them.
    struct HoldRemoval {
        Clock::time_point at;
        std::uint32_t id = 0;
        std::string name;
        std::vector<std::uint32_t> sentThere;
    };

    PipeWireGraphWatch()
    {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("tolvan-test-graph-watch", nullptr);
        pw_thread_loop_lock(loop_);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        core_ = context_ != nullptr ? pw_context_connect(context_, nullptr, 0) : nullptr;
        if (core_ != nullptr) {
            pw_core_add_listener(core_, &coreHook_, &coreEvents(), this);
            registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
            pw_registry_add_listener(registry_, &registryHook_, &registryEvents(), this);
        }
        pw_thread_loop_start(loop_);
        // The first round trip brings the globals (and binds the metadata
        // among them); the second, what the metadata holds.
        if (roundTrip()) roundTrip();
        pw_thread_loop_unlock(loop_);
    }
    ~PipeWireGraphWatch()
    {
        pw_thread_loop_lock(loop_);
        if (metadata_ != nullptr) pw_proxy_destroy(metadata_);
        if (registry_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        if (core_ != nullptr) pw_core_disconnect(core_);
        if (context_ != nullptr) pw_context_destroy(context_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
    }
    PipeWireGraphWatch(const PipeWireGraphWatch&) = delete;
    PipeWireGraphWatch& operator=(const PipeWireGraphWatch&) = delete;

    // The first write after `since` that `picks`, waiting up to `seconds` for it.
    std::optional<Write> firstWrite(Clock::time_point since, const std::function<bool(const Write&)>& picks,
        double seconds = 5.0)
    {
        std::optional<Write> found;
        eventually([&] {
            std::lock_guard guard(lock_);
            for (const Write& write : writes_)
                if (write.at >= since && picks(write)) {
                    found = write;
                    return true;
                }
            return false;
        }, seconds);
        return found;
    }

    // The first link after `since` from a node whose name begins with
    // `fromPrefix` to the node named `to`, waiting up to `seconds` for it.
    std::optional<Clock::time_point> firstLink(Clock::time_point since, const std::string& fromPrefix,
        const std::string& to, double seconds = 5.0)
    {
        std::optional<Clock::time_point> found;
        eventually([&] {
            std::lock_guard guard(lock_);
            for (const Link& link : links_)
                if (link.at >= since && link.from.rfind(fromPrefix, 0) == 0 && link.to == to) {
                    found = link.at;
                    return true;
                }
            return false;
        }, seconds);
        return found;
    }

    // When the first node after `since` whose name begins with `prefix`
    // appeared, waiting up to `seconds` for it.
    std::optional<Clock::time_point> firstNode(Clock::time_point since, const std::string& prefix, double seconds = 5.0)
    {
        std::optional<Clock::time_point> found;
        eventually([&] {
            std::lock_guard guard(lock_);
            for (const Node& node : appeared_)
                if (node.at >= since && node.name.rfind(prefix, 0) == 0) {
                    found = node.at;
                    return true;
                }
            return false;
        }, seconds);
        return found;
    }

    // Whether a node named `name` is listed now, and whether a link from
    // the node named `from` to the node named `to` is: read without a new
    // client, which a session manager held still would keep waiting (it
    // grants each new client its permissions).
    bool listedNow(const std::string& name)
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, node] : nodes_)
            if (node == name) return true;
        return false;
    }
    bool linkedNow(const std::string& from, const std::string& to)
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, link] : current_) {
            const auto out = nodes_.find(link.first), in = nodes_.find(link.second);
            if (out != nodes_.end() && in != nodes_.end() && out->second == from && in->second == to) return true;
        }
        return false;
    }

    // The hold sinks removed so far.
    std::vector<HoldRemoval> holdRemovals()
    {
        std::lock_guard guard(lock_);
        return holdRemovals_;
    }

private:
    // Waits (loop locked) until the daemon has handled every request sent
    // so far, and so sent all it answers them with; false when it does not
    // answer within 20 s.
    bool roundTrip()
    {
        if (core_ == nullptr) return false;
        done_ = false;
        pending_ = pw_core_sync(core_, PW_ID_CORE, 0);
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (!done_ && Clock::now() < until) pw_thread_loop_timed_wait(loop_, 1);
        return done_;
    }

    static const pw_core_events& coreEvents()
    {
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = [](void* data, std::uint32_t id, int seq) {
                auto& self = *static_cast<PipeWireGraphWatch*>(data);
                if (id != PW_ID_CORE || seq != self.pending_) return;
                self.done_ = true;
                pw_thread_loop_signal(self.loop_, false);
            };
            return e;
        }();
        return events;
    }
    static const pw_registry_events& registryEvents()
    {
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                           const spa_dict* props) { static_cast<PipeWireGraphWatch*>(data)->onGlobal(id, type, props); };
            e.global_remove = [](void* data, std::uint32_t id) { static_cast<PipeWireGraphWatch*>(data)->onGlobalRemove(id); };
            return e;
        }();
        return events;
    }
    static const pw_metadata_events& metadataEvents()
    {
        static const pw_metadata_events events = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = [](void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
                static_cast<PipeWireGraphWatch*>(data)->onProperty(subject, key, value);
                return 0;
            };
            return e;
        }();
        return events;
    }

    void onGlobal(std::uint32_t id, const char* type, const spa_dict* props)
    {
        const auto value = [&](const char* key) {
            const char* v = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
            return std::string(v != nullptr ? v : "");
        };
        const std::string kind = type != nullptr ? type : "";
        const auto now = Clock::now();
        std::lock_guard guard(lock_);
        if (kind == PW_TYPE_INTERFACE_Node) {
            nodes_[id] = value(PW_KEY_NODE_NAME);
            serials_[id] = value(PW_KEY_OBJECT_SERIAL);
            appeared_.push_back({now, nodes_[id]});
        } else if (kind == PW_TYPE_INTERFACE_Link) {
            const auto name = [&](const char* key) {
                const auto it = nodes_.find(static_cast<std::uint32_t>(std::atoi(value(key).c_str())));
                return it != nodes_.end() ? it->second : std::string();
            };
            links_.push_back({now, name(PW_KEY_LINK_OUTPUT_NODE), name(PW_KEY_LINK_INPUT_NODE)});
            current_[id] = {static_cast<std::uint32_t>(std::atoi(value(PW_KEY_LINK_OUTPUT_NODE).c_str())),
                static_cast<std::uint32_t>(std::atoi(value(PW_KEY_LINK_INPUT_NODE).c_str()))};
        } else if (kind == PW_TYPE_INTERFACE_Metadata && value("metadata.name") == "default" && metadata_ == nullptr) {
            metadata_ = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (metadata_ != nullptr) pw_proxy_add_object_listener(metadata_, &metadataHook_, &metadataEvents(), this);
        }
    }

    void onGlobalRemove(std::uint32_t id)
    {
        const auto now = Clock::now();
        std::lock_guard guard(lock_);
        current_.erase(id);
        const auto node = nodes_.find(id);
        if (node == nodes_.end()) return;
        if (node->second.rfind("tolvan.hold.", 0) == 0) {
            HoldRemoval removal{now, id, node->second, {}};
            for (const auto& [subject, target] : targets_)
                if (subject != id && nodes_.count(subject) != 0 && (target == serials_[id] || target == node->second))
                    removal.sentThere.push_back(subject);
            holdRemovals_.push_back(std::move(removal));
        }
        nodes_.erase(node);
        serials_.erase(id);
        targets_.erase(id);
    }

    void onProperty(std::uint32_t subject, const char* key, const char* value)
    {
        std::lock_guard guard(lock_);
        // A key of none: every key of the subject (or of all) cleared.
        if (key == nullptr) {
            if (subject == PW_ID_ANY) targets_.clear();
            else targets_.erase(subject);
            return;
        }
        if (std::string(key) == "target.object") {
            if (value != nullptr) targets_[subject] = value;
            else targets_.erase(subject);
        }
        writes_.push_back({Clock::now(), subject, key, value != nullptr ? value : ""});
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_proxy* metadata_ = nullptr;
    spa_hook coreHook_{};
    spa_hook registryHook_{};
    int pending_ = 0;   // the round trip waited for (loop thread, loop locked)
    bool done_ = false;
    spa_hook metadataHook_{};
    std::mutex lock_;
    std::map<std::uint32_t, std::string> nodes_, serials_;
    std::map<std::uint32_t, std::string> targets_; // each node's "target.object" now
    std::vector<HoldRemoval> holdRemovals_;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> current_; // the links listed now: output, input node
    std::vector<Node> appeared_;
    std::vector<Link> links_;
    std::vector<Write> writes_;
};
