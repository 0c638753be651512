#pragma once

// The engine's store for one routing document (KelmarConfig) in a JSON file.
// It keeps no cache, lock or open file: every operation works on the file
// system afresh, and every failure is the file system's or the JSON coder's
// error, passed on unchanged. Callers must not run two saves of one file at
// once (they share one temporary path).

#include "KelmarCore/KelmarConfig.hpp"

#include <filesystem>

namespace kelmar {

class ConfigStore {
public:
    explicit ConfigStore(std::filesystem::path url) : url_(std::move(url)) {}

    // "Kelmar/config.json" in the user's Application Support folder. Creates
    // the "Kelmar" folder when it can (a failure is ignored); never the file.
    // Throws FileIO::FileError only when the user has no home folder at all.
    static std::filesystem::path defaultURL();

    // The store's file.
    const std::filesystem::path& url() const { return url_; }

    // The document in the file; the defaults when there is no file (nothing
    // is written then). A schema version below 1 is raised to 1.
    KelmarConfig load() const;

    // Pretty-printed with sorted keys, written whole to "<file>.tmp" and then
    // put in place of the file in one step; on failure the file keeps its
    // previous content.
    void save(const KelmarConfig& config) const;

    // The same form as `save`, written whole to `destination`; the store's own
    // file is not touched.
    void exportConfig(const KelmarConfig& config, const std::filesystem::path& destination) const;

    // A document read from another file (a missing file is an error here).
    KelmarConfig importConfig(const std::filesystem::path& source) const;

    // What `load` gives when there is no file.
    static KelmarConfig defaults();

private:
    std::filesystem::path url_;
};

} // namespace kelmar
