#pragma once

// Two clients of the graph's "default" metadata with connections of their
// own, for tests of what other clients hear of it: one that writes, one
// that binds it once.

#include "Platform/PipeWire/GraphMirror.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/PrivatePipeWire.hpp"

#include <gtest/gtest.h>

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace pipewire_test {

namespace pw = platform::pipewire;

// Writes a key of the graph's "default" metadata from a connection of its
// own, made before the watch, so that its writes leave at once.
class MetadataWriter {
public:
    MetadataWriter() : mirror_(pw::GraphMirror::Events{}) { connected_ = mirror_.connect([] {}); }
    // Cleared for the next test; the daemon has the clearing before the
    // connection goes.
    ~MetadataWriter()
    {
        if (!connected_) return;
        write(nullptr);
        pw_thread_loop_lock(mirror_.loop);
        mirror_.sync();
        pw_thread_loop_unlock(mirror_.loop);
    }
    bool connected() const { return connected_; }

    // Sends the writes one after another without waiting in between; null clears the key.
    void write(std::initializer_list<const char*> values)
    {
        pw_thread_loop_lock(mirror_.loop);
        for (const char* value : values) mirror_.writeDefaultUnmirrored(PW_ID_CORE, key, value ? "Spa:String" : nullptr, value);
        pw_thread_loop_unlock(mirror_.loop);
    }
    void write(const char* value) { write({value}); }
    // Any key of any subject.
    void write(std::uint32_t subject, const char* otherKey, const char* value)
    {
        pw_thread_loop_lock(mirror_.loop);
        mirror_.writeDefaultUnmirrored(subject, otherKey, value ? "Spa:String" : nullptr, value);
        pw_thread_loop_unlock(mirror_.loop);
    }
    // A round trip to the daemon: it has had every write before it.
    void sync()
    {
        pw_thread_loop_lock(mirror_.loop);
        mirror_.sync();
        pw_thread_loop_unlock(mirror_.loop);
    }
    // Whether the metadata holds `value` (its echo has come back here).
    bool holds(const std::string& value)
    {
        pw_thread_loop_lock(mirror_.loop);
        const auto subject = mirror_.defaults.find(PW_ID_CORE);
        const bool held = subject != mirror_.defaults.end() && subject->second.count(key) != 0
            && subject->second.at(key) == value;
        pw_thread_loop_unlock(mirror_.loop);
        return held;
    }

    static constexpr const char* key = "tolvan.test.watch";

private:
    pw::GraphMirror mirror_;
    bool connected_ = false;
};

// A client that binds the "default" metadata once, on a connection of its
// own, and hears what it is told.
class MetadataBinder {
public:
    MetadataBinder()
    {
        loop_ = pw_thread_loop_new("tolvan-test-binder", nullptr);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        pw_thread_loop_start(loop_);
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_ != nullptr) {
            registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
            pw_registry_add_listener(registry_, &registryHook_, &registryEvents, this);
        }
        pw_thread_loop_unlock(loop_);
    }
    ~MetadataBinder()
    {
        pw_thread_loop_stop(loop_);
        if (metadata_ != nullptr) pw_proxy_destroy(metadata_);
        if (registry_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        if (core_ != nullptr) pw_core_disconnect(core_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }
    MetadataBinder(const MetadataBinder&) = delete;
    MetadataBinder& operator=(const MetadataBinder&) = delete;

    // Whether the daemon has had the binding (it says so to the client as
    // it makes the binding, before it waits for the metadata's owner).
    bool bound() { return locked([&] { return boundByTheDaemon_; }); }
    bool heard(const std::string& value) { return locked([&] { return heard_.count(value) != 0; }); }

private:
    template <typename F> bool locked(F read)
    {
        pw_thread_loop_lock(loop_);
        const bool result = read();
        pw_thread_loop_unlock(loop_);
        return result;
    }
    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props)
    {
        auto& self = *static_cast<MetadataBinder*>(data);
        const char* name = props != nullptr ? spa_dict_lookup(props, "metadata.name") : nullptr;
        if (self.metadata_ != nullptr || std::string_view(type) != PW_TYPE_INTERFACE_Metadata || name == nullptr
            || std::string_view(name) != "default")
            return;
        self.metadata_ = static_cast<pw_proxy*>(
            pw_registry_bind(self.registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        pw_proxy_add_object_listener(self.metadata_, &self.metadataHook_, &metadataEvents, &self);
        pw_proxy_add_listener(self.metadata_, &self.proxyHook_, &proxyEvents, &self);
    }
    static void onBound(void* data, std::uint32_t) { static_cast<MetadataBinder*>(data)->boundByTheDaemon_ = true; }
    static int onProperty(void* data, std::uint32_t, const char*, const char*, const char* value)
    {
        if (value != nullptr) static_cast<MetadataBinder*>(data)->heard_.insert(value);
        return 0;
    }
    static constexpr pw_registry_events registryEvents{
        .version = PW_VERSION_REGISTRY_EVENTS, .global = onGlobal, .global_remove = nullptr};
    static constexpr pw_metadata_events metadataEvents{.version = PW_VERSION_METADATA_EVENTS, .property = onProperty};
    static constexpr pw_proxy_events proxyEvents = [] {
        pw_proxy_events events{};
        events.version = PW_VERSION_PROXY_EVENTS;
        events.bound = onBound;
        return events;
    }();

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_proxy* metadata_ = nullptr;
    spa_hook registryHook_{}, metadataHook_{}, proxyHook_{};
    bool boundByTheDaemon_ = false;
    std::set<std::string> heard_;
};

// PipeWire 0.3.65 sends what the metadata's owner (the session manager)
// says while a client's binding of the metadata waits for it to that client
// alone: every other client never hears it. Made certain here: the session
// manager is held still while what `kept` writes and then a new binding
// reach it, then what `told` writes (told to every client, as it comes after
// the binding). `last` is a value the binding hears last.
inline ::testing::AssertionResult keptFromAllButABinding(PrivatePipeWire& graph, MetadataWriter& writer,
    const std::function<void()>& kept, const std::function<void()>& told, const std::string& last)
{
    graph.pauseSessionManager(true);
    struct Resume {
        PrivatePipeWire& graph;
        ~Resume() { graph.pauseSessionManager(false); }
    } resume{graph};
    kept();
    writer.sync();
    MetadataBinder binder;
    if (!eventually([&] { return binder.bound(); })) return ::testing::AssertionFailure() << "the binding was never made";
    told();
    writer.sync();
    graph.pauseSessionManager(false);
    if (!eventually([&] { return binder.heard(last); }, 20.0))
        return ::testing::AssertionFailure() << "the binding never heard " << last;
    return ::testing::AssertionSuccess();
}

} // namespace pipewire_test
