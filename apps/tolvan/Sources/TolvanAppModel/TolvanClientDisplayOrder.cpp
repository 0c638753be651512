#include "TolvanAppModel/TolvanClientDisplayOrder.hpp"

#include "TolvanAppModel/TolvanClientConfigEdits.hpp"

#include "TolvanCore/AppListPolicy.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>
#include <limits>

namespace tolvan {

namespace {

constexpr double displayOrderTimeout = 15.0;

} // namespace

// ---- Display order

TolvanClientDisplayOrder::TolvanClientDisplayOrder(Port& port)
    : port_(port), queue_(std::make_unique<platform::dispatch::SerialQueue>("com.quorvanetlabs.tolvan.order-commands"))
{
}

TolvanClientDisplayOrder::~TolvanClientDisplayOrder() = default;

void TolvanClientDisplayOrder::stop() { queue_.reset(); }

void TolvanClientDisplayOrder::applyDisplayRanks(const std::vector<std::string>& ids, TolvanConfig& config) const
{
    for (auto& app : config.apps) app.displayRank.reset();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& id = ids[i];
        auto record = std::find_if(config.apps.begin(), config.apps.end(),
                                   [&](const AppAudioState& a) { return a.id == id; });
        if (record != config.apps.end()) {
            record->displayRank = static_cast<std::int64_t>(i);
            continue;
        }
        const auto& shown = port_.shown().apps;
        auto live = std::find_if(shown.begin(), shown.end(), [&](const AppLiveStatus& a) { return a.id == id; });
        AppAudioState added =
            TolvanClientConfigEdits::defaultRecord(id, live != shown.end() ? live->displayName : id);
        added.displayRank = static_cast<std::int64_t>(i);
        config.apps.push_back(std::move(added));
    }
}

void TolvanClientDisplayOrder::setAppDisplayOrder(const std::vector<std::string>& ids)
{
    std::vector<const AppAudioState*> ranked;
    for (const auto& app : port_.localConfig().apps)
        if (app.displayRank) ranked.push_back(&app);
    std::stable_sort(ranked.begin(), ranked.end(), [](const AppAudioState* a, const AppAudioState* b) {
        return a->displayRank.value_or(std::numeric_limits<std::int64_t>::max()) <
               b->displayRank.value_or(std::numeric_limits<std::int64_t>::max());
    });
    std::vector<std::string> existing;
    for (const auto* app : ranked) existing.push_back(app->id);
    const std::vector<std::string> merged = AppListPolicy::mergingVisibleOrder(existing, ids);

    const std::uint64_t generation = port_.nextGeneration();
    port_.pending().displayOrder() = TolvanClientPending::List{merged, generation};
    port_.editLocalConfig([&](TolvanConfig& local) { applyDisplayRanks(merged, local); });
    port_.changed();
    port_.pending().publish(port_.confirmedStatus());

    queue_->async([this, send = port_.sender(), back = port_.back(), merged, generation] {
        auto reply =
            TolvanClientCommands::exchange(send, TolvanRequest::SetAppDisplayOrder{merged}, displayOrderTimeout).reply;
        back([this, reply = std::move(reply), generation] { finish(reply, generation); });
    });
}

void TolvanClientDisplayOrder::finish(const std::optional<TolvanReply>& reply, std::uint64_t generation)
{
    auto& pending = port_.pending().displayOrder();
    if (!pending || pending->generation != generation) return;
    pending.reset();
    // A failed order reloads through syncLocalConfig, now without this
    // order, so the other edits still awaiting their answers stay local.
    if (!reply) {
        port_.syncLocalConfig();
        port_.reportControlFailure(std::string("the saved order could not be confirmed"), true);
        port_.refresh();
    } else {
        if (reply->status) port_.takeConfirmed(*reply->status);
        if (reply->ok) {
            port_.setConnected(true);
            port_.acceptReply(*reply);
            port_.syncLocalConfigSoon();
        } else {
            port_.syncLocalConfig();
            port_.reportControlFailure(TolvanClientCommands::refusalDetail(*reply), true);
        }
    }
    port_.pending().publish(port_.confirmedStatus());
}

void TolvanClientDisplayOrder::moveAppToTop(const std::string& bundleID, const std::vector<std::string>& order)
{
    auto it = std::find(order.begin(), order.end(), bundleID);
    if (it == order.end() || it == order.begin()) return;
    std::vector<std::string> next = order;
    next.erase(next.begin() + (it - order.begin()));
    next.insert(next.begin(), bundleID);
    setAppDisplayOrder(next);
}

void TolvanClientDisplayOrder::moveApp(const std::string& bundleID, const std::vector<std::string>& order,
                                       std::int64_t offset)
{
    auto it = std::find(order.begin(), order.end(), bundleID);
    if (it == order.end()) return;
    const std::int64_t index = it - order.begin();
    const std::int64_t size = static_cast<std::int64_t>(order.size());
    // Offsets far outside the list cannot overflow the sum below.
    if (offset < -size || offset >= size) return;
    const std::int64_t target = index + offset;
    if (target < 0 || target >= size) return;
    std::vector<std::string> next = order;
    std::swap(next[static_cast<std::size_t>(index)], next[static_cast<std::size_t>(target)]);
    setAppDisplayOrder(next);
}

void TolvanClientDisplayOrder::reorderLiveChip(const std::string& moving, const std::string& onto)
{
    std::vector<AppLiveStatus> shown;
    for (const auto& app : port_.shown().apps)
        if (AppListPolicy::shouldShow(app, 3.0)) shown.push_back(app);
    shown = AppListPolicy::ordered(std::move(shown));
    std::vector<std::string> order;
    std::vector<std::string> playing;
    for (const auto& app : shown) {
        order.push_back(app.id);
        if (app.isPlayingAudio) playing.push_back(app.id);
    }
    const auto next = AppListPolicy::moving(moving, onto, playing, order);
    if (next == order) return;
    setAppDisplayOrder(next);
}

} // namespace tolvan
