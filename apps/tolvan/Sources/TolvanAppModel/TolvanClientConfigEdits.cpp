#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanAppModel/TolvanClientParts.hpp"

#include "TolvanCore/TolvanConfigStore.hpp"

#include "Platform/Syslog/Syslog.hpp"

#include <QTimer>

#include <algorithm>
#include <exception>

namespace tolvan {

using namespace clientparts;

namespace {

constexpr int syncDelayMilliseconds = 350;

} // namespace

// ---- Configuration edits

std::optional<TolvanConfig> TolvanClient::loadConfigFile() const
{
    try {
        return store_->load();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void TolvanClient::confirmConfigEdit(const std::string& key, std::uint64_t generation)
{
    auto it = optimisticConfigGenerations_.find(key);
    if (it == optimisticConfigGenerations_.end() || it->second != generation) return;
    optimisticConfigGenerations_.erase(it);
    syncLocalConfigSoon();
}

void TolvanClient::setAppChain(const std::string& bundleID, const kelmar::ChainSettings& chain)
{
    const kelmar::ChainSettings previous = appConfig(bundleID).chain;
    const std::string key = "chain:" + bundleID;
    const std::uint64_t generation = nextGeneration();
    optimisticConfigGenerations_[key] = generation;
    auto record = std::find_if(localConfig_.apps.begin(), localConfig_.apps.end(),
                               [&](const AppAudioState& a) { return a.id == bundleID; });
    if (record != localConfig_.apps.end()) {
        record->chain = chain;
    } else {
        AppAudioState added = appConfig(bundleID);
        added.chain = chain;
        localConfig_.apps.push_back(std::move(added));
    }
    auto restore = [this, key, bundleID, generation, previous] {
        auto it = optimisticConfigGenerations_.find(key);
        if (it == optimisticConfigGenerations_.end() || it->second != generation) {
            return false;
        }
        optimisticConfigGenerations_.erase(it);
        kelmar::ChainSettings restored = previous;
        if (auto file = loadConfigFile())
            if (auto stored = file->app(bundleID)) restored = stored->chain;
        for (auto& app : localConfig_.apps)
            if (app.id == bundleID) {
                app.chain = restored;
                break;
            }
        Q_EMIT changed();
        return true;
    };
    sendWithRollback(TolvanRequest::SetAppChain{bundleID, chain},
                     [this, key, generation] { confirmConfigEdit(key, generation); }, restore);
    Q_EMIT changed();
}

void TolvanClient::setSmart(const SmartSettings& value)
{
    const SmartSettings previous = localConfig_.smart;
    const std::uint64_t generation = nextGeneration();
    optimisticConfigGenerations_["smart"] = generation;
    localConfig_.smart = value;
    auto restore = [this, generation, previous] {
        auto it = optimisticConfigGenerations_.find("smart");
        if (it == optimisticConfigGenerations_.end() || it->second != generation) {
            return false;
        }
        optimisticConfigGenerations_.erase(it);
        auto file = loadConfigFile();
        localConfig_.smart = file ? file->smart : previous;
        Q_EMIT changed();
        return true;
    };
    sendWithRollback(TolvanRequest::SetSmartSettings{value},
                     [this, generation] { confirmConfigEdit("smart", generation); }, restore);
    Q_EMIT changed();
}

void TolvanClient::setGlobalListening(const kelmar::GlobalListeningSettings& value)
{
    const kelmar::GlobalListeningSettings previous = localConfig_.globalListening;
    const std::uint64_t generation = nextGeneration();
    optimisticConfigGenerations_["globalListening"] = generation;
    localConfig_.globalListening = value;
    auto restore = [this, generation, previous] {
        auto it = optimisticConfigGenerations_.find("globalListening");
        if (it == optimisticConfigGenerations_.end() || it->second != generation) {
            return false;
        }
        optimisticConfigGenerations_.erase(it);
        auto file = loadConfigFile();
        localConfig_.globalListening = file ? file->globalListening : previous;
        Q_EMIT changed();
        return true;
    };
    sendWithRollback(TolvanRequest::SetGlobalListening{value},
                     [this, generation] { confirmConfigEdit("globalListening", generation); }, restore);
    Q_EMIT changed();
}

void TolvanClient::syncLocalConfig()
{
    auto read = loadConfigFile();
    if (!read) return;
    for (const auto& [id, entry] : toggles_.pendingVisibility()) read->setAppVisible(id, entry.value);
    if (optimisticConfigGenerations_.count("smart")) read->smart = localConfig_.smart;
    if (optimisticConfigGenerations_.count("globalListening")) read->globalListening = localConfig_.globalListening;
    for (const auto& [key, generation] : optimisticConfigGenerations_) {
        if (!startsWith(key, "chain:")) continue;
        const std::string id = key.substr(6);
        auto local = localConfig_.app(id);
        if (!local) continue;
        auto target = std::find_if(read->apps.begin(), read->apps.end(),
                                   [&](const AppAudioState& a) { return a.id == id; });
        if (target != read->apps.end()) {
            target->chain = local->chain;
        } else {
            AppAudioState added = defaultRecord(id, id);
            added.chain = local->chain;
            read->apps.push_back(std::move(added));
        }
    }
    if (pending_.displayOrder()) applyDisplayRanks(pending_.displayOrder()->ids, *read);
    localConfig_ = std::move(*read);
    Q_EMIT changed();
}

void TolvanClient::syncLocalConfigSoon()
{
    QTimer::singleShot(syncDelayMilliseconds, this, [this] { syncLocalConfig(); });
}

void TolvanClient::saveAppOwnedSettings()
{
    try {
        store_->withExclusiveAccess([this] {
            // A configuration that cannot be read here is never replaced by
            // the local copy, which may be stale or first-run defaults: the
            // preferences stay in memory and the next save tries again.
            TolvanConfig file;
            try {
                file = store_->load();
            } catch (const std::exception& error) {
                platform::syslog::log(std::string("Tolvan: could not read the configuration; keeping settings in "
                                                 "memory until the next save: ") +
                                     error.what());
                return;
            }
            file.ui = localConfig_.ui;
            file.startAtLogin = localConfig_.startAtLogin;
            file.superVolumeKeys = localConfig_.superVolumeKeys;
            try {
                store_->save(file);
            } catch (const std::exception& error) {
                platform::syslog::log(std::string("Tolvan: could not save the configuration: ") + error.what());
            }
        });
    } catch (const std::exception& error) {
        platform::syslog::log(std::string("Tolvan: could not lock the configuration: ") + error.what());
    }
    applyTheme();
}

} // namespace tolvan
