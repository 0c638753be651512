#pragma once

// The configuration folder that the application and the service share, and
// the operations on its files. Every file is put in place whole, so a reader
// sees the old file or the new one; only "state.json" is guarded across the
// two programs, by an exclusive lock on "state.lock".

#include "Support/Error.hpp"
#include "Support/FileIO.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvan {

struct AutoDirectList;
struct MIDIMapping;
struct QuickConfig;
struct TolvanConfig;

// A scene name that cannot be used: it would not make a safe file name of
// its own, or its file holds a scene of another name.
class SceneNameError : public kelmar::Error {
public:
    using Error::Error;
};

// The lock on "state.lock" cannot be made: the folder can be read but not
// written, or something else stands where the lock file belongs.
class ConfigLockError : public kelmar::FileIO::FileError {
public:
    using FileError::FileError;
};

class TolvanConfigStore {
public:
    using QuickConfig = tolvan::QuickConfig;

    // Tolvan's configuration folder (TolvanFolders::configuration()); created
    // (with its parents) before returning, a failure to create it being
    // ignored.
    static std::filesystem::path defaultBase();

    // Creates `baseDir`/"configs" with any missing parents; a failure is
    // ignored (later operations then report or recover).
    explicit TolvanConfigStore(std::filesystem::path baseDir);

    const std::filesystem::path& baseDir() const { return baseDir_; }
    std::filesystem::path configsDir() const { return baseDir_ / "configs"; }
    std::filesystem::path configURL() const { return baseDir_ / "state.json"; }
    std::filesystem::path previousURL() const { return baseDir_ / "state.previous.json"; }
    std::filesystem::path recoveryNoticeURL() const { return baseDir_ / "recovery-notice.txt"; }
    std::filesystem::path autoDirectURL() const { return baseDir_ / "auto-direct.json"; }
    std::filesystem::path midiMappingsURL() const { return baseDir_ / "midi-mappings.json"; }
    std::filesystem::path lockURL() const { return baseDir_ / "state.lock"; }

    // ---- the configuration document ----

    // The document of "state.json", brought up to the current format. With
    // no document, the first-run configuration is saved and returned (a
    // failing save fails the load). A damaged document is set aside under a
    // name not yet taken and rebuilt from the previous copy or the first-run
    // configuration plus what can be salvaged, with a notice for the user.
    // A file that cannot be read (an I/O error) is not damage: its error is
    // thrown and nothing is written.
    TolvanConfig load() const;
    // What `load` returns, for a reader without the lock, which must write
    // nothing: with no document the first-run configuration, with a damaged
    // one its recovery, and neither saved nor set aside nor noticed. Throws
    // the file system's error when the file cannot be read.
    TolvanConfig loadWithoutWriting() const;

    // Replaces "state.json" whole, keeping the document it replaces as
    // "state.previous.json" when that one is readable. A damaged document is
    // set aside rather than overwritten; when that is impossible the save
    // fails. Throws the encoder's or the file system's error, "state.json"
    // then being unchanged.
    void save(const TolvanConfig& config) const;

    // The text of the last recovery's notice, once: the file is removed
    // when it is taken. None when there is no readable notice.
    std::optional<std::string> takeRecoveryNotice() const;

    // Runs `body` while this process holds the exclusive lock on
    // "state.lock", and returns its result or passes its exception on; the
    // lock is released either way. When the lock cannot be taken the body
    // does not run and ConfigLockError is thrown: a caller must never
    // believe it is serialised when it is not. Not re-entrant: a body
    // must not ask for the lock of a store over the same folder again.
    template <class Body>
    decltype(auto) withExclusiveAccess(Body&& body) const
    {
        const ExclusiveLock lock(*this);
        return std::forward<Body>(body)();
    }

    // ---- saved scenes (read and written without the lock) ----

    // The file of the scene named `name` in "configs": the name with every
    // "/" replaced by "-", then ".tolvanrig". Throws SceneNameError for a
    // name that cannot safely be a file name.
    std::filesystem::path configFileURL(const std::string& name) const;

    // Writes the scene to the file of its name, replacing the same scene (or
    // the scene named `replacing`, which a rename between names that share
    // one file replaces in one step). Refuses (SceneNameError) when the file
    // holds a scene of another name ("a/b" and "a-b" share one file).
    void saveQuickConfig(const QuickConfig& scene, const std::optional<std::string>& replacing = std::nullopt) const;
    // The scene in the file of `name`; its name is the one stored in it.
    QuickConfig loadQuickConfig(const std::string& name) const;
    // Every readable scene of "configs", sorted by name in code-point order.
    // Never fails.
    std::vector<QuickConfig> listQuickConfigs() const;
    // Removes the file of `name`; fails when there is none, and refuses
    // (SceneNameError) when the file holds a scene of another name.
    void deleteQuickConfig(const std::string& name) const;

    // ---- side files (read and written without the lock) ----

    // Always the built-in list; brings the file back to it when it says
    // anything else. Never fails.
    AutoDirectList loadAutoDirectList() const;
    // Writes the built-in list, whatever list is passed.
    void saveAutoDirectList(const AutoDirectList& list) const;

    // The mappings of "midi-mappings.json"; none when the file is missing.
    // One unreadable mapping fails the whole load.
    std::vector<MIDIMapping> loadMIDIMappings() const;
    void saveMIDIMappings(const std::vector<MIDIMapping>& mappings) const;

    // ---- recovery helpers ----

    // Cuts the values of the top-level keys "apps", "devices" and "groups"
    // out of damaged JSON text; none when nothing could be cut out.
    static std::optional<std::map<std::string, nlohmann::json>> salvageTopLevel(std::string_view bytes);

private:
    // flock(LOCK_EX) on its own descriptor of "state.lock", held for its
    // lifetime.
    class ExclusiveLock {
    public:
        explicit ExclusiveLock(const TolvanConfigStore& store);
        ~ExclusiveLock();
        ExclusiveLock(const ExclusiveLock&) = delete;
        ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    private:
        int fd_ = -1;
    };

    TolvanConfig load(bool mayWrite) const;
    // Moves the damaged "state.json" to a "state.corrupt-<seconds>" name
    // that is not taken yet; returns where it went. Throws FileError when it
    // could not be moved.
    std::filesystem::path setAsideDamagedDocument() const;
    // Rebuilds a configuration from the previous copy or the first-run
    // configuration and what the damaged bytes still hold.
    TolvanConfig recover(std::string_view damaged, const std::optional<std::filesystem::path>& backup) const;

    std::filesystem::path baseDir_;
};

} // namespace tolvan
