#pragma once

// A tap provider that records every call, and small builders of records and
// engines for the engagement engine's tests.

#include "Support/Clock.hpp"
#include "Support/JSONCoding.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TapProviding.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tolvan::testing {

// The applications the engine's tests play.
inline const std::string player = "com.example.player";
inline const std::string browser = "com.example.browser";
inline const std::string call = "com.example.call";
inline const std::string hidden = "com.example.hidden";

class FakeTap : public TapObject {
public:
    FakeTap(std::string bundleID, int serial) : bundleID(std::move(bundleID)), serial(serial) {}
    const std::string bundleID;
    const int serial;
};

inline std::string describe(const TapHandle& handle)
{
    const auto* tap = dynamic_cast<const FakeTap*>(handle.get());
    return tap == nullptr ? "?" : tap->bundleID + "#" + std::to_string(tap->serial);
}

// Records every call as one line ("create A", "destroy A#1", "retire A#1",
// "destroyTaps A#1 B#2", "stopStarting"), and tracks which handles are still alive so a test
// can check that no handle was dropped without being released.
class FakeTaps : public TapProviding {
public:
    std::vector<std::string> calls;
    std::set<std::string> failing; // identifiers whose creation fails
    std::function<void(const std::string&)> duringCreate; // runs inside createTap

    TapHandle createTap(const std::string& bundleID) override
    {
        calls.push_back("create " + bundleID);
        if (duringCreate) duringCreate(bundleID);
        if (failing.contains(bundleID)) return nullptr;
        auto tap = std::make_shared<FakeTap>(bundleID, nextSerial_++);
        alive_.push_back(tap);
        return tap;
    }
    void destroyTap(const TapHandle& handle) override
    {
        calls.push_back("destroy " + describe(handle));
        end(handle);
    }
    void retireReplacedTap(const TapHandle& handle) override
    {
        calls.push_back("retire " + describe(handle));
        end(handle);
    }
    void destroyTaps(const std::vector<TapHandle>& handles) override
    {
        std::vector<std::string> names;
        for (const auto& h : handles) names.push_back(describe(h));
        std::sort(names.begin(), names.end());
        std::string line = "destroyTaps";
        for (const auto& n : names) line += " " + n;
        calls.push_back(line);
        for (const auto& h : handles) end(h);
    }
    void stopStarting() override { calls.push_back("stopStarting"); }

    // Identifiers of the handles created and not yet released, sorted.
    std::vector<std::string> aliveIDs() const
    {
        std::vector<std::string> ids;
        for (const auto& tap : alive_) ids.push_back(tap->bundleID);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

private:
    void end(const TapHandle& handle)
    {
        std::erase_if(alive_, [&](const std::shared_ptr<FakeTap>& t) { return t.get() == handle.get(); });
    }
    std::vector<std::shared_ptr<FakeTap>> alive_;
    int nextSerial_ = 1;
};

inline AppAudioState app(const std::string& id, std::function<void(AppAudioState&)> change = {})
{
    AppAudioState state;
    state.id = id;
    state.displayName = id;
    if (change) change(state);
    return state;
}

// An application whose stored settings need a tap.
inline AppAudioState engagedApp(const std::string& id) { return app(id, [](AppAudioState& a) { a.volume = 0.5; }); }

inline TolvanConfig configWith(std::vector<AppAudioState> apps)
{
    TolvanConfig config;
    config.apps = std::move(apps);
    return config;
}

inline double now() { return kelmar::Clock::secondsSince1970(); }

inline std::vector<std::string> kinds(const std::vector<HealthEvent>& log)
{
    std::vector<std::string> out;
    for (const auto& e : log) out.push_back(e.kind);
    return out;
}

inline std::vector<std::uint8_t> document(const nlohmann::json& value)
{
    const std::string text = kelmar::json::dump(value);
    return {text.begin(), text.end()};
}

// A hosted plug-in slot (an effect component).
inline kelmar::EffectSlot pluginSlot(const std::string& id, bool bypassed = false)
{
    return kelmar::EffectSlot(id, kelmar::EffectKind::audioUnit, "", bypassed, {},
                              kelmar::AUComponentKey{0x61756678, 0x6761696e, 0x746c766e, "Gain", "Maker"});
}

} // namespace tolvan::testing
