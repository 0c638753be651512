#pragma once

// A connection of this program to the graph it reaches (PIPEWIRE_RUNTIME_DIR),
// and what PipeWire's profiler says of that graph: for each node, by name,
// the cycles in which it had not finished its part in time (the xruns
// pw-top shows), the quantum its driver ran in each cycle it took part in,
// how long it waited and worked in each cycle it finished, and when its own
// process missed the cycles it was woken for; for each driver, its cycles
// and those the graph had not finished by the time the next one began.

#include <pipewire/extensions/profiler.h>
#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <spa/param/profiler.h>
#include <spa/pod/parser.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

class PipeWireProfiler {
public:
    PipeWireProfiler()
    {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("test-profiler", nullptr);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        pw_context_load_module(context_, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr);
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_ != nullptr) {
            registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
            registryEvents_.version = PW_VERSION_REGISTRY_EVENTS;
            registryEvents_.global = onGlobal;
            pw_registry_add_listener(registry_, &registryHook_, &registryEvents_, this);
        }
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_start(loop_);
    }
    ~PipeWireProfiler()
    {
        pw_thread_loop_stop(loop_);
        if (profiler_ != nullptr) pw_proxy_destroy(profiler_);
        if (registry_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        if (core_ != nullptr) pw_core_disconnect(core_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }
    PipeWireProfiler(const PipeWireProfiler&) = delete;
    PipeWireProfiler& operator=(const PipeWireProfiler&) = delete;

    bool connected() const { return core_ != nullptr; }
    // The connection, for streams of the caller's own on its loop.
    pw_thread_loop* loop() const { return loop_; }
    pw_core* core() const { return core_; }

    // Xruns per node name since the last call.
    std::map<std::string, std::uint64_t> takeXruns()
    {
        pw_thread_loop_lock(loop_);
        std::map<std::string, std::uint64_t> out;
        for (const auto& [id, count] : xruns_) {
            const auto name = names_.find(id);
            out[name != names_.end() ? name->second : std::to_string(id)] += count;
        }
        xruns_.clear();
        pw_thread_loop_unlock(loop_);
        return out;
    }

    // The quantum (frames) of each cycle the node named took part in since
    // the last call, oldest first.
    std::vector<std::int64_t> takeQuanta(const std::string& node) { return take(quanta_, node); }

    // A driver's cycles since the last call: those the graph finished, and
    // those it had not finished when the driver began the next one (what
    // was on its way to the driver then missed its cycle).
    struct DriverCycles {
        std::uint64_t finished = 0;
        std::uint64_t late = 0;
    };
    DriverCycles takeDriverCycles(const std::string& driver) { return take(cycles_, driver); }

    // For each cycle the follower named finished since the last call, oldest
    // first: how long it waited from its signal to waking, and how long it
    // then worked (nanoseconds; pw-top's WAIT and BUSY).
    struct Timing {
        std::int64_t wait = 0;
        std::int64_t busy = 0;
    };
    std::vector<Timing> takeTimings(const std::string& node) { return take(timings_, node); }

    // The spells since the last call in which the node named was woken for
    // its driver's cycles and its process did not finish them, cycle after
    // cycle (a client the machine did not run in time), oldest first: from
    // the start of the first such cycle to the end of the last (monotonic
    // clock, nanoseconds). A node a driver did not wake (one that waits for
    // another's output) has no part in them.
    struct Stall {
        std::int64_t from = 0;
        std::int64_t to = 0;
    };
    std::vector<Stall> takeStalls(const std::string& node) { return take(stalls_, node); }

    // The drivers the follower named ran in since the last call, with the
    // cycles it ran in each (a node moved to another driver and back shows
    // two).
    std::map<std::string, std::uint64_t> takeDrivers(const std::string& node) { return take(drivers_, node); }

private:
    // What `from` holds for `name`, which it then forgets.
    template <typename Value>
    Value take(std::map<std::string, Value>& from, const std::string& name)
    {
        pw_thread_loop_lock(loop_);
        Value out = std::move(from[name]);
        from.erase(name);
        pw_thread_loop_unlock(loop_);
        return out;
    }

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
        const spa_dict* props)
    {
        auto& self = *static_cast<PipeWireProfiler*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            if (const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME)) self.names_[id] = name;
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Profiler) == 0 && self.profiler_ == nullptr) {
            self.profiler_ = static_cast<pw_proxy*>(pw_registry_bind(self.registry_, id, type, PW_VERSION_PROFILER, 0));
            self.profilerEvents_.version = PW_VERSION_PROFILER_EVENTS;
            self.profilerEvents_.profile = onProfile;
            pw_proxy_add_object_listener(self.profiler_, &self.profilerHook_, &self.profilerEvents_, &self);
        }
    }

    // One object per driver and cycle: its clock, then a block for the
    // driver and each of its followers.
    static void onProfile(void* data, const spa_pod* pod)
    {
        auto& self = *static_cast<PipeWireProfiler*>(data);
        if (!spa_pod_is_struct(pod)) return;
        const void* body = SPA_POD_BODY_CONST(pod);
        const std::uint32_t size = SPA_POD_BODY_SIZE(pod);
        for (auto* object = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, object);
             object = static_cast<const spa_pod*>(spa_pod_next(object))) {
            if (!spa_pod_is_object_type(object, SPA_TYPE_OBJECT_Profiler)) continue;
            std::int64_t duration = 0, cycleStart = 0;
            spa_fraction cycleRate{};
            // A driver reports each cycle the graph finished, and each cycle
            // it began before the graph had finished the last one. Its signal
            // time moves on only when the graph finishes and its previous
            // signal time at every start, so in the second kind the two are
            // the same (PipeWire 0.3.65).
            bool late = false;
            std::string driver;
            const spa_pod_prop* prop = nullptr;
            SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(object), prop)
            {
                if (prop->key == SPA_PROFILER_clock) {
                    std::int32_t flags = 0, id = 0;
                    const char* name = nullptr;
                    std::int64_t nsec = 0, position = 0;
                    spa_fraction rate{};
                    if (spa_pod_parse_struct(&prop->value, SPA_POD_Int(&flags), SPA_POD_Int(&id), SPA_POD_String(&name),
                            SPA_POD_Long(&nsec), SPA_POD_Fraction(&rate), SPA_POD_Long(&position),
                            SPA_POD_Long(&duration))
                        < 0)
                        duration = 0;
                    cycleStart = nsec;
                    cycleRate = rate;
                    continue;
                }
                if (prop->key != SPA_PROFILER_driverBlock && prop->key != SPA_PROFILER_followerBlock) continue;
                std::int32_t id = 0, status = 0;
                const char* name = nullptr;
                std::int64_t prevSignal = 0, signal = 0, awake = 0, finish = 0;
                spa_fraction latency{};
                if (spa_pod_parse_struct(&prop->value, SPA_POD_Int(&id), SPA_POD_String(&name), SPA_POD_Long(&prevSignal),
                        SPA_POD_Long(&signal), SPA_POD_Long(&awake), SPA_POD_Long(&finish), SPA_POD_Int(&status),
                        SPA_POD_Fraction(&latency))
                    < 0)
                    continue;
                // 3: the node finished its part of the cycle in time.
                if (status != 3) ++self.xruns_[static_cast<std::uint32_t>(id)];
                if (prop->key == SPA_PROFILER_driverBlock && name != nullptr) driver = name;
                if (prop->key == SPA_PROFILER_followerBlock && name != nullptr && !driver.empty())
                    ++self.drivers_[name][driver];
                if (prop->key == SPA_PROFILER_driverBlock) {
                    late = signal == prevSignal;
                    if (name != nullptr) ++(late ? self.cycles_[name].late : self.cycles_[name].finished);
                }
                // Kept bounded for a caller that never takes them.
                if (name != nullptr && duration > 0) {
                    auto& quanta = self.quanta_[name];
                    if (quanta.size() < 100000) quanta.push_back(duration);
                }
                // 1: woken and not yet running; 2: running and not done.
                if (prop->key == SPA_PROFILER_followerBlock && name != nullptr && (status == 1 || status == 2)
                    && duration > 0 && cycleRate.denom != 0)
                    self.addStall(name, cycleStart,
                        duration * SPA_NSEC_PER_SEC * cycleRate.num / cycleRate.denom);
                if (prop->key == SPA_PROFILER_followerBlock && name != nullptr && !late && status == 3 && awake >= signal
                    && finish >= awake) {
                    auto& timings = self.timings_[name];
                    if (timings.size() < 100000) timings.push_back({awake - signal, finish - awake});
                }
            }
        }
    }

    // One more missed cycle of `node`, `period` long from `start`: it
    // lengthens the node's last spell when it follows on within a cycle
    // (a driver reports a cycle the graph had not finished twice).
    void addStall(const std::string& node, std::int64_t start, std::int64_t period)
    {
        auto& stalls = stalls_[node];
        if (!stalls.empty() && start >= stalls.back().from && start <= stalls.back().to + period) {
            stalls.back().to = std::max(stalls.back().to, start + period);
            return;
        }
        if (stalls.size() < 100000) stalls.push_back({start, start + period});
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook registryHook_{};
    pw_registry_events registryEvents_{};
    pw_proxy* profiler_ = nullptr;
    spa_hook profilerHook_{};
    pw_profiler_events profilerEvents_{};
    // Loop thread, or with the loop lock.
    std::map<std::uint32_t, std::string> names_;
    std::map<std::uint32_t, std::uint64_t> xruns_;
    std::map<std::string, std::vector<std::int64_t>> quanta_;
    std::map<std::string, DriverCycles> cycles_;
    std::map<std::string, std::vector<Timing>> timings_;
    std::map<std::string, std::vector<Stall>> stalls_;
    std::map<std::string, std::map<std::string, std::uint64_t>> drivers_;
};
