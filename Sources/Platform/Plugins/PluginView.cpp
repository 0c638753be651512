#include "Platform/Plugins/PluginView.hpp"

#include <vector>

namespace platform::plugins {

ViewSize PluginView::preferredContentSize() const
{
    std::lock_guard guard(lock_);
    return preferred_;
}

void PluginView::setPreferredContentSize(ViewSize size)
{
    std::vector<SizeObserver> observers;
    {
        std::lock_guard guard(lock_);
        if (preferred_ == size) return;
        preferred_ = size;
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(size);
}

PluginView::ObserverToken PluginView::observePreferredContentSize(SizeObserver observer)
{
    std::lock_guard guard(lock_);
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void PluginView::removeObserver(ObserverToken token)
{
    std::lock_guard guard(lock_);
    observers_.erase(token);
}

double PluginView::viewWidth() const
{
    std::lock_guard guard(lock_);
    return viewWidth_;
}

void PluginView::setViewWidth(double width)
{
    std::lock_guard guard(lock_);
    viewWidth_ = width;
}

} // namespace platform::plugins
