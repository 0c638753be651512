#pragma once

// The parameters a unit publishes, and observers of their changes.
//
// Values are read and written from any thread (the render thread reads them
// without a lock). Observers are called on the thread that changed a value,
// after the change, with no lock of the tree held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::plugins {

class AUParameterTree;

using AUParameterAddress = std::uint64_t;

// How a value is chosen: any value of the range, a switch (minimum off,
// anything else on), a whole number, or one of the named values.
enum class AUParameterKind { continuous, toggle, integer, indexed };

struct AUParameterValueString {
    float value = 0;
    std::string name;
    bool operator==(const AUParameterValueString&) const = default;
};

struct AUParameterSpec {
    AUParameterAddress address = 0;
    std::string identifier;
    std::string displayName;
    float minValue = 0;
    float maxValue = 1;
    float value = 0;
    AUParameterKind kind = AUParameterKind::continuous;
    // "dB", "Hz", "ms" ...; empty when the plug-in names no unit.
    std::string unitName = {};
    // The named values of an indexed parameter, in ascending order.
    std::vector<AUParameterValueString> valueStrings = {};
};

class AUParameter {
public:
    AUParameterAddress address() const { return spec_.address; }
    const std::string& identifier() const { return spec_.identifier; }
    const std::string& displayName() const { return spec_.displayName; }
    float minValue() const { return spec_.minValue; }
    float maxValue() const { return spec_.maxValue; }
    AUParameterKind kind() const { return spec_.kind; }
    const std::string& unitName() const { return spec_.unitName; }
    const std::vector<AUParameterValueString>& valueStrings() const { return spec_.valueStrings; }

    // The value its kind allows nearest to `value`: the minimum or the
    // maximum of a toggle, a whole number, the nearest named value.
    float snapped(float value) const;

    float value() const { return value_.load(std::memory_order_relaxed); }
    // Limited to minValue ... maxValue; a NaN is ignored. Observers hear of
    // every call that stores a value.
    void setValue(float value);

private:
    friend class AUParameterTree;
    AUParameter(AUParameterSpec spec, AUParameterTree& tree);

    AUParameterSpec spec_;
    std::atomic<float> value_;
    AUParameterTree& tree_;
};

class AUParameterTree {
public:
    using ObserverToken = std::uint64_t;
    using Observer = std::function<void(AUParameterAddress address, float value)>;

    explicit AUParameterTree(const std::vector<AUParameterSpec>& parameters);
    AUParameterTree(const AUParameterTree&) = delete;
    AUParameterTree& operator=(const AUParameterTree&) = delete;

    // In publication order.
    const std::vector<AUParameter*>& allParameters() const { return view_; }
    // The parameter at `address`, or nullptr.
    AUParameter* parameter(AUParameterAddress address) const;

    ObserverToken addObserver(Observer observer);
    // Unknown tokens are ignored. An observer may be running on another
    // thread while this returns.
    void removeObserver(ObserverToken token);

private:
    friend class AUParameter;
    void notify(AUParameterAddress address, float value);

    std::vector<std::unique_ptr<AUParameter>> parameters_;
    std::vector<AUParameter*> view_;
    std::mutex observersLock_;
    ObserverToken nextToken_ = 1;
    std::map<ObserverToken, std::shared_ptr<Observer>> observers_;
};

} // namespace platform::plugins
