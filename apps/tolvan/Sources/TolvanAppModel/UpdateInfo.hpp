#pragma once

// The update entries of a bundle's information: the local feed's URL, the
// key its releases are signed with, and the two policies a release may set.
// Copies of earlier versions wrote them under the names another platform's
// updater uses; those are read where the new name is missing, and never
// written.

#include "Platform/Bundles/Bundle.hpp"

#include <optional>
#include <string>

namespace tolvan::updateinfo {

enum class Entry {
    feedURL,             // a "file:" URL of the local feed
    publicKey,           // the Ed25519 key, Base64, that signs its releases
    installAutomatically, // true asks for silent installs
    checkAutomatically,  // the first value of the automatic-check setting
};

// The name an entry is written under.
const char* name(Entry entry);
// The name copies of earlier versions wrote it under.
const char* earlierName(Entry entry);

// The entry's value when it has the type asked for: under its name, else
// under its earlier name.
std::optional<std::string> string(const platform::bundles::Bundle& bundle, Entry entry);
std::optional<bool> boolean(const platform::bundles::Bundle& bundle, Entry entry);

} // namespace tolvan::updateinfo
