#include "TolvanAppModel/TolvanClientConfigEdits.hpp"

#include "TolvanCore/TolvanConfigStore.hpp"

#include "Platform/Syslog/Syslog.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace tolvan {

namespace {

constexpr int syncDelayMilliseconds = 350;

} // namespace

// ---- Configuration edits

std::optional<TolvanConfig> TolvanClientConfigEdits::loadConfigFile() const
{
    try {
        return port_.store().load();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void TolvanClientConfigEdits::confirmConfigEdit(const std::string& key, std::uint64_t generation)
{
    auto it = optimisticGenerations_.find(key);
    if (it == optimisticGenerations_.end() || it->second != generation) return;
    optimisticGenerations_.erase(it);
    syncLocalConfigSoon();
}

void TolvanClientConfigEdits::setAppChain(const std::string& bundleID, const kelmar::ChainSettings& chain)
{
    const kelmar::ChainSettings previous = appConfig(port_.localConfig(), bundleID).chain;
    const std::string key = "chain:" + bundleID;
    const std::uint64_t generation = port_.nextGeneration();
    optimisticGenerations_[key] = generation;
    port_.editLocalConfig([&](TolvanConfig& local) {
        auto record = std::find_if(local.apps.begin(), local.apps.end(),
                                   [&](const AppAudioState& a) { return a.id == bundleID; });
        if (record != local.apps.end()) {
            record->chain = chain;
        } else {
            AppAudioState added = appConfig(local, bundleID);
            added.chain = chain;
            local.apps.push_back(std::move(added));
        }
    });
    auto restore = [this, key, bundleID, generation, previous] {
        auto it = optimisticGenerations_.find(key);
        if (it == optimisticGenerations_.end() || it->second != generation) return false;
        optimisticGenerations_.erase(it);
        kelmar::ChainSettings restored = previous;
        if (auto file = loadConfigFile())
            if (auto stored = file->app(bundleID)) restored = stored->chain;
        port_.editLocalConfig([&](TolvanConfig& local) {
            for (auto& app : local.apps)
                if (app.id == bundleID) {
                    app.chain = restored;
                    break;
                }
        });
        port_.changed();
        return true;
    };
    port_.send(
        TolvanRequest::SetAppChain{bundleID, chain}, [this, key, generation] { confirmConfigEdit(key, generation); },
        restore);
    port_.changed();
}

void TolvanClientConfigEdits::setSmart(const SmartSettings& value)
{
    const SmartSettings previous = port_.localConfig().smart;
    const std::uint64_t generation = port_.nextGeneration();
    optimisticGenerations_["smart"] = generation;
    port_.editLocalConfig([&](TolvanConfig& local) { local.smart = value; });
    auto restore = [this, generation, previous] {
        auto it = optimisticGenerations_.find("smart");
        if (it == optimisticGenerations_.end() || it->second != generation) return false;
        optimisticGenerations_.erase(it);
        auto file = loadConfigFile();
        port_.editLocalConfig([&](TolvanConfig& local) { local.smart = file ? file->smart : previous; });
        port_.changed();
        return true;
    };
    port_.send(TolvanRequest::SetSmartSettings{value},
               [this, generation] { confirmConfigEdit("smart", generation); }, restore);
    port_.changed();
}

void TolvanClientConfigEdits::setGlobalListening(const kelmar::GlobalListeningSettings& value)
{
    const kelmar::GlobalListeningSettings previous = port_.localConfig().globalListening;
    const std::uint64_t generation = port_.nextGeneration();
    optimisticGenerations_["globalListening"] = generation;
    port_.editLocalConfig([&](TolvanConfig& local) { local.globalListening = value; });
    auto restore = [this, generation, previous] {
        auto it = optimisticGenerations_.find("globalListening");
        if (it == optimisticGenerations_.end() || it->second != generation) return false;
        optimisticGenerations_.erase(it);
        auto file = loadConfigFile();
        port_.editLocalConfig([&](TolvanConfig& local) { local.globalListening = file ? file->globalListening : previous; });
        port_.changed();
        return true;
    };
    port_.send(TolvanRequest::SetGlobalListening{value},
               [this, generation] { confirmConfigEdit("globalListening", generation); }, restore);
    port_.changed();
}

void TolvanClientConfigEdits::syncLocalConfig()
{
    auto read = loadConfigFile();
    if (!read) return;
    for (const auto& [id, entry] : port_.pendingVisibility()) read->setAppVisible(id, entry.value);
    const TolvanConfig& local = port_.localConfig();
    if (optimisticGenerations_.count("smart")) read->smart = local.smart;
    if (optimisticGenerations_.count("globalListening")) read->globalListening = local.globalListening;
    for (const auto& [key, generation] : optimisticGenerations_) {
        if (!key.starts_with("chain:")) continue;
        const std::string id = key.substr(6);
        auto record = local.app(id);
        if (!record) continue;
        auto target = std::find_if(read->apps.begin(), read->apps.end(),
                                   [&](const AppAudioState& a) { return a.id == id; });
        if (target != read->apps.end()) {
            target->chain = record->chain;
        } else {
            AppAudioState added = defaultRecord(id, id);
            added.chain = record->chain;
            read->apps.push_back(std::move(added));
        }
    }
    if (const auto& order = port_.pendingDisplayOrder()) port_.applyDisplayRanks(order->ids, *read);
    port_.editLocalConfig([&](TolvanConfig& local) { local = std::move(*read); });
    port_.changed();
}

void TolvanClientConfigEdits::syncLocalConfigSoon()
{
    port_.after(syncDelayMilliseconds, [this] { syncLocalConfig(); });
}

void TolvanClientConfigEdits::saveAppOwnedSettings()
{
    try {
        port_.store().withExclusiveAccess([this] {
            // A configuration that cannot be read here is never replaced by
            // the local copy, which may be stale or first-run defaults: the
            // preferences stay in memory and the next save tries again.
            TolvanConfig file;
            try {
                file = port_.store().load();
            } catch (const std::exception& error) {
                platform::syslog::log(std::string("Tolvan: could not read the configuration; keeping settings in "
                                                 "memory until the next save: ") +
                                     error.what());
                return;
            }
            const TolvanConfig& local = port_.localConfig();
            file.ui = local.ui;
            file.startAtLogin = local.startAtLogin;
            file.superVolumeKeys = local.superVolumeKeys;
            try {
                port_.store().save(file);
            } catch (const std::exception& error) {
                platform::syslog::log(std::string("Tolvan: could not save the configuration: ") + error.what());
            }
        });
    } catch (const std::exception& error) {
        platform::syslog::log(std::string("Tolvan: could not lock the configuration: ") + error.what());
    }
    port_.applyTheme();
}

AppAudioState TolvanClientConfigEdits::defaultRecord(const std::string& bundleID, const std::string& displayName)
{
    AppAudioState record;
    record.id = bundleID;
    record.displayName = displayName;
    return record; // the record's own defaults are the client's
}

AppAudioState TolvanClientConfigEdits::appConfig(const TolvanConfig& config, const std::string& bundleID)
{
    if (auto record = config.app(bundleID)) return *record;
    return defaultRecord(bundleID, bundleID);
}

} // namespace tolvan
