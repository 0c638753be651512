#include "Platform/PipeWire/LinkWatches.hpp"

#include "Platform/PipeWire/GraphMirrorShared.hpp"

#include <new>

namespace platform::pipewire {

void LinkWatches::start(pw_loop* loop)
{
    loop_ = loop;
    stallCheck_ = pw_loop_add_timer(loop_, onStallCheck, this);
    laterCheck_ = pw_loop_add_timer(loop_, onLaterCheck, this);
}

void LinkWatches::stop()
{
    if (stallCheck_ != nullptr) pw_loop_destroy_source(loop_, stallCheck_);
    if (laterCheck_ != nullptr) pw_loop_destroy_source(loop_, laterCheck_);
    stallCheck_ = laterCheck_ = nullptr;
    laterDue_.clear();
    loop_ = nullptr;
}

pw_proxy* LinkWatches::create(std::uint32_t outputPort, std::uint32_t inputPort, bool passive)
{
    const std::uint32_t outputNode = graph_.nodeOfPort(outputPort);
    const std::uint32_t inputNode = graph_.nodeOfPort(inputPort);
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", outputNode);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", inputNode);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
    pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
    if (passive) pw_properties_set(props, PW_KEY_LINK_PASSIVE, "true");
    auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(
        graph_.linkCore(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, sizeof(Watch)));
    pw_properties_free(props);
    if (proxy == nullptr) return nullptr;
    static const pw_link_events linkEvents = [] {
        pw_link_events events{};
        events.version = PW_VERSION_LINK_EVENTS;
        events.info = onLinkInfo;
        return events;
    }();
    auto* watch = new (pw_proxy_get_user_data(proxy)) Watch{{}, this, outputNode, inputNode, PW_LINK_STATE_INIT, false, 0};
    pw_proxy_add_object_listener(proxy, &watch->hook, &linkEvents, watch);
    return proxy;
}

bool LinkWatches::stalled(pw_proxy* link) const
{
    if (link == nullptr) return false;
    const auto& watch = *static_cast<const Watch*>(pw_proxy_get_user_data(link));
    return watch.carried && watch.state == PW_LINK_STATE_PAUSED && monotonicNs() - watch.pausedSince >= stallGraceNs
        && graph_.nodeRunning(watch.outputNode) && graph_.nodeRunning(watch.inputNode);
}

bool LinkWatches::ready(pw_proxy* link) const
{
    if (link == nullptr) return false;
    const auto state = static_cast<const Watch*>(pw_proxy_get_user_data(link))->state;
    return state == PW_LINK_STATE_PAUSED || state == PW_LINK_STATE_ACTIVE;
}

void LinkWatches::onLinkInfo(void* data, const pw_link_info* info)
{
    auto& watch = *static_cast<Watch*>(data);
    if ((info->change_mask & PW_LINK_CHANGE_MASK_STATE) == 0) return;
    const bool pausedAnew = watch.carried && info->state == PW_LINK_STATE_PAUSED && watch.state != PW_LINK_STATE_PAUSED;
    watch.state = info->state;
    if (info->state == PW_LINK_STATE_ACTIVE) watch.carried = true;
    if (pausedAnew) {
        watch.pausedSince = monotonicNs();
        // Judged again once it may have stalled.
        LinkWatches& owner = *watch.owner;
        if (owner.stallCheck_ != nullptr) {
            timespec grace{static_cast<time_t>(stallGraceNs / SPA_NSEC_PER_SEC),
                static_cast<long>(stallGraceNs % SPA_NSEC_PER_SEC) + 1000000};
            pw_loop_update_timer(owner.loop_, owner.stallCheck_, &grace, nullptr, false);
        }
    }
    watch.owner->graph_.linkChanged();
}

void LinkWatches::checkAgainIn(std::uint64_t ns)
{
    if (laterCheck_ == nullptr) return;
    laterDue_.insert(monotonicNs() + ns);
    armLaterCheck();
}

void LinkWatches::armLaterCheck()
{
    if (laterCheck_ == nullptr || laterDue_.empty()) return;
    const std::uint64_t now = monotonicNs();
    const std::uint64_t ns = *laterDue_.begin() > now ? *laterDue_.begin() - now : 0;
    timespec later{static_cast<time_t>(ns / SPA_NSEC_PER_SEC), static_cast<long>(ns % SPA_NSEC_PER_SEC) + 1000000};
    pw_loop_update_timer(loop_, laterCheck_, &later, nullptr, false);
}

void LinkWatches::onLaterCheck(void* data, std::uint64_t)
{
    auto& self = *static_cast<LinkWatches*>(data);
    // The timer fires a millisecond after the earliest time asked for.
    const std::uint64_t now = monotonicNs();
    self.laterDue_.erase(self.laterDue_.begin(), self.laterDue_.upper_bound(now));
    self.armLaterCheck();
    self.graph_.linkChanged();
}

void LinkWatches::onStallCheck(void* data, std::uint64_t) { static_cast<LinkWatches*>(data)->graph_.linkChanged(); }

} // namespace platform::pipewire
