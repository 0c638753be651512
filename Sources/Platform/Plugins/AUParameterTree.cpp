#include "Platform/Plugins/AUParameterTree.hpp"

#include <cmath>

namespace platform::plugins {

AUParameter::AUParameter(AUParameterSpec spec, AUParameterTree& tree)
    : spec_(std::move(spec)), value_(spec_.value), tree_(tree)
{
}

void AUParameter::setValue(float value)
{
    if (std::isnan(value)) return;
    const float limited = std::fmax(spec_.minValue, std::fmin(spec_.maxValue, value));
    value_.store(limited, std::memory_order_relaxed);
    tree_.notify(spec_.address, limited);
}

float AUParameter::snapped(float value) const
{
    switch (spec_.kind) {
    case AUParameterKind::continuous:
        return value;
    case AUParameterKind::toggle:
        return value > (spec_.minValue + spec_.maxValue) / 2 ? spec_.maxValue : spec_.minValue;
    case AUParameterKind::integer:
        return std::round(value);
    case AUParameterKind::indexed: {
        float nearest = value;
        float distance = INFINITY;
        for (const auto& named : spec_.valueStrings)
            if (std::fabs(named.value - value) < distance) {
                distance = std::fabs(named.value - value);
                nearest = named.value;
            }
        return nearest;
    }
    }
    return value;
}

AUParameterTree::AUParameterTree(const std::vector<AUParameterSpec>& parameters)
{
    parameters_.reserve(parameters.size());
    for (const auto& spec : parameters) {
        parameters_.push_back(std::unique_ptr<AUParameter>(new AUParameter(spec, *this)));
        view_.push_back(parameters_.back().get());
    }
}

AUParameter* AUParameterTree::parameter(AUParameterAddress address) const
{
    for (auto* p : view_)
        if (p->address() == address) return p;
    return nullptr;
}

AUParameterTree::ObserverToken AUParameterTree::addObserver(Observer observer)
{
    std::lock_guard guard(observersLock_);
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, std::make_shared<Observer>(std::move(observer)));
    return token;
}

void AUParameterTree::removeObserver(ObserverToken token)
{
    std::lock_guard guard(observersLock_);
    observers_.erase(token);
}

void AUParameterTree::notify(AUParameterAddress address, float value)
{
    std::vector<std::shared_ptr<Observer>> current;
    {
        std::lock_guard guard(observersLock_);
        current.reserve(observers_.size());
        for (const auto& [token, observer] : observers_) current.push_back(observer);
    }
    for (const auto& observer : current)
        if (*observer) (*observer)(address, value);
}

} // namespace platform::plugins
