// The client's configuration edits and its import, each through a port of
// the test's own: what reaches the local copy of the configuration, which
// the part changes only through the port's edit, once the service takes or
// refuses the change.

#include "TestSupport/TempDir.hpp"

#include "TolvanAppModel/TolvanClientConfigEdits.hpp"
#include "TolvanAppModel/TolvanClientImport.hpp"

#include "TolvanCore/TolvanConfigStore.hpp"

#include "Support/Error.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace tolvan;

namespace {

// The local copy, and the requests the part sent with their outcomes, for
// the test to settle by hand.
struct SentRequest {
    TolvanRequest request;
    std::function<void()> onSuccess;
    std::function<bool()> rollback;
};

class EditsPort final : public TolvanClientConfigEdits::Port {
public:
    explicit EditsPort(const std::filesystem::path& base) : store_(base) {}

    std::uint64_t nextGeneration() override { return ++generation_; }
    const TolvanConfig& localConfig() const override { return local; }
    void editLocalConfig(const std::function<void(TolvanConfig&)>& edit) override
    {
        ++edits;
        edit(local);
    }
    TolvanConfigStore& store() override { return store_; }
    const std::map<std::string, TolvanClientPending::Flag>& pendingVisibility() const override { return visibility_; }
    const std::optional<TolvanClientPending::List>& pendingDisplayOrder() const override { return order_; }
    void applyDisplayRanks(const std::vector<std::string>&, TolvanConfig&) const override {}
    void changed() override {}
    void applyTheme() override {}
    void after(int, std::function<void()> step) override { later.push_back(std::move(step)); }
    void send(const TolvanRequest& request, TolvanClientCommands::Action onSuccess,
              TolvanClientCommands::Rollback rollback) override
    {
        sent.push_back({request, std::move(onSuccess), std::move(rollback)});
    }

    TolvanConfig local;
    int edits = 0;
    std::vector<SentRequest> sent;
    std::vector<std::function<void()>> later;

private:
    TolvanConfigStore store_;
    std::uint64_t generation_ = 0;
    std::map<std::string, TolvanClientPending::Flag> visibility_;
    std::optional<TolvanClientPending::List> order_;
};

// An edit of one part of the configuration: the value it sets, and the
// values before it and in the file, told apart by `is`.
struct EditCase {
    const char* name;
    std::string key;
    std::function<void(TolvanClientConfigEdits&, int)> set;
    std::function<void(TolvanConfig&, int)> hold;
    std::function<bool(const TolvanConfig&, int)> is;
};

std::vector<EditCase> editCases()
{
    const auto chain = [](int n) {
        kelmar::ChainSettings settings;
        settings.slots.resize(static_cast<std::size_t>(n));
        return settings;
    };
    return {
        {"smart", "smart", [](TolvanClientConfigEdits& e, int n) {
             SmartSettings value;
             value.autoDuckDepthDB = -3.0 - n;
             e.setSmart(value);
         },
         [](TolvanConfig& c, int n) { c.smart.autoDuckDepthDB = -3.0 - n; },
         [](const TolvanConfig& c, int n) { return c.smart.autoDuckDepthDB == -3.0 - n; }},
        {"listening", "globalListening", [](TolvanClientConfigEdits& e, int n) {
             kelmar::GlobalListeningSettings value;
             value.enabled = true;
             value.balancer.strengthPercent = 10.0 * n;
             e.setGlobalListening(value);
         },
         [](TolvanConfig& c, int n) {
             c.globalListening.enabled = true;
             c.globalListening.balancer.strengthPercent = 10.0 * n;
         },
         [](const TolvanConfig& c, int n) { return c.globalListening.balancer.strengthPercent == 10.0 * n; }},
        {"chain", "chain:com.a", [chain](TolvanClientConfigEdits& e, int n) { e.setAppChain("com.a", chain(n)); },
         [chain](TolvanConfig& c, int n) {
             std::erase_if(c.apps, [](const AppAudioState& a) { return a.id == "com.a"; });
             AppAudioState record = TolvanClientConfigEdits::defaultRecord("com.a", "A");
             record.chain = chain(n);
             c.apps.push_back(record);
         },
         [chain](const TolvanConfig& c, int n) {
             const auto record = c.app("com.a");
             return record && record->chain == chain(n);
         }},
    };
}

// Before the edit the copy holds 1, the file 2, and the edit sets 3.
TEST(ClientConfigEditsPort, AnEditShowsAtOnceAndItsRefusalPutsBackTheFileOrWhatWasThere)
{
    enum class Outcome { taken, refused, refusedUnreadable, refusedAfterANewerEdit };
    const Outcome outcomes[] = {Outcome::taken, Outcome::refused, Outcome::refusedUnreadable,
                                Outcome::refusedAfterANewerEdit};
    for (const auto& c : editCases()) {
        for (const auto outcome : outcomes) {
            SCOPED_TRACE(std::string(c.name) + " outcome " + std::to_string(static_cast<int>(outcome)));
            TempDir home;
            const auto base = home.path() / "Tolvan";
            EditsPort port(base);
            TolvanConfig file = TolvanConfigStore(base).load();
            c.hold(file, 2);
            TolvanConfigStore(base).save(file);
            c.hold(port.local, 1);
            TolvanClientConfigEdits edits(port);

            c.set(edits, 3);
            EXPECT_TRUE(c.is(port.local, 3)) << "shown before the service answers";
            EXPECT_GE(port.edits, 1);
            ASSERT_EQ(port.sent.size(), 1u);
            EXPECT_EQ(edits.optimisticGenerations().count(c.key), 1u);

            switch (outcome) {
            case Outcome::taken:
                port.sent[0].onSuccess();
                EXPECT_TRUE(c.is(port.local, 3));
                EXPECT_EQ(port.later.size(), 1u) << "the file is read again soon";
                break;
            case Outcome::refused:
                EXPECT_TRUE(port.sent[0].rollback());
                EXPECT_TRUE(c.is(port.local, 2)) << "what the file holds";
                break;
            case Outcome::refusedUnreadable:
                std::filesystem::remove(TolvanConfigStore(base).configURL());
                std::filesystem::create_directory(TolvanConfigStore(base).configURL());
                EXPECT_TRUE(port.sent[0].rollback());
                EXPECT_TRUE(c.is(port.local, 1)) << "what the copy held before the edit";
                break;
            case Outcome::refusedAfterANewerEdit:
                c.set(edits, 4);
                EXPECT_FALSE(port.sent[0].rollback());
                EXPECT_TRUE(c.is(port.local, 4)) << "a late refusal never undoes a newer edit";
                EXPECT_EQ(edits.optimisticGenerations().count(c.key), 1u);
                continue;
            }
            EXPECT_TRUE(edits.optimisticGenerations().empty());
        }
    }
}

class ImportPort final : public TolvanClientImport::Port {
public:
    const TolvanConfig& localConfig() const override { return local; }
    void editLocalConfig(const std::function<void(TolvanConfig&)>& edit) override { edit(local); }
    AutoDirectList storedAutoDirect() override { return {}; }
    void reportFailure(const std::string& text) override { failure = text; }
    void changed() override {}
    void syncLocalConfigSoon() override { ++syncs; }
    void send(const TolvanRequest& request, std::function<void()> onSuccess, std::function<void()> rollback) override
    {
        sent.push_back({request, std::move(onSuccess), [rollback = std::move(rollback)] {
                            rollback();
                            return true;
                        }});
    }

    TolvanConfig local;
    std::string failure;
    int syncs = 0;
    std::vector<SentRequest> sent;
};

TEST(ClientImportPort, OnlyAnImportTheServiceTookBecomesTheLocalCopy)
{
    struct Case {
        const char* name;
        bool hasImporter, importerThrows, accepted;
        std::string summary, failure;
        bool succeeded;
    };
    const std::string none = "There are no SoundSource settings to import.";
    const Case cases[] = {
        {"no importer", false, false, false, none, none, false},
        {"the importer fails", true, true, false, "unreadable", "unreadable", false},
        {"the service refuses", true, false, false,
         "Nothing was changed because the audio service rejected the import.", "", false},
        {"the service takes it", true, false, true, "Imported 2 apps. Flat/default effects stayed on the direct path.",
         "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportPort port;
        port.local.smart.autoDuck = false;
        TolvanClientImport::Importer importer;
        if (c.hasImporter)
            importer = [&](const TolvanConfig& base, const AutoDirectList& autoDirect) {
                if (c.importerThrows) throw kelmar::Error("unreadable");
                SoundSourceImportOutcome outcome{.config = base, .autoDirect = autoDirect, .importedApps = 2};
                outcome.config.smart.autoDuck = true;
                return outcome;
            };
        TolvanClientImport import(port, importer);
        std::optional<bool> done;
        import.run([&](bool ok) { done = ok; });
        if (!port.sent.empty()) {
            EXPECT_FALSE(port.local.smart.autoDuck) << "nothing changes before the service answers";
            if (c.accepted)
                port.sent[0].onSuccess();
            else
                port.sent[0].rollback();
        }
        EXPECT_EQ(port.sent.size(), c.hasImporter && !c.importerThrows ? 1u : 0u);
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(*done, c.succeeded);
        EXPECT_EQ(import.succeeded(), c.succeeded);
        EXPECT_EQ(import.summary(), c.summary);
        EXPECT_EQ(port.failure, c.failure);
        EXPECT_EQ(port.local.smart.autoDuck, c.accepted) << "the imported configuration is the local copy";
        EXPECT_EQ(port.syncs, c.accepted ? 1 : 0);
    }
}

} // namespace
