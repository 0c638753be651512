#pragma once

// An update's archive: a ZIP holding one application bundle folder. Nothing
// of it is used before its Ed25519 signature, made with the key whose
// public half the running copy carries, has been checked over its bytes.

#include "Security/CodeSigning.hpp"
#include "Updates/Updater.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace simulated::selfupdater {

constexpr std::uintmax_t maximumArchiveBytes = 1024ull * 1024 * 1024;
constexpr std::uintmax_t maximumUnpackedBytes = 4ull * 1024 * 1024 * 1024;

// Reads the archive and checks its length against the feed's and its
// signature against `publicKeyBase64` (the bundle's "UpdatePublicKey").
// Throws UpdateError: unsigned, bad signature, no key, wrong size, unreadable.
std::vector<std::uint8_t> readVerifiedArchive(
    const std::filesystem::path& archive, const AppcastItem& item, const std::string& publicKeyBase64);

// Unpacks into `destination`, which must not exist, and answers the one
// top-level folder (a name ending ".app"). Only folders and regular files
// are written, never above `destination`: absolute names, "..", links and
// special files refuse the whole archive. Throws UpdateError; nothing is
// left behind on failure.
std::filesystem::path extractArchive(std::span<const std::uint8_t> bytes, const std::filesystem::path& destination);

// Release tooling: a ZIP of `folder` under its own name, and the Base64
// signature of a file's bytes.
void writeArchive(const std::filesystem::path& folder, const std::filesystem::path& zip);
std::string signArchive(const std::filesystem::path& zip, const bundlesignature::SigningKey& key);

} // namespace simulated::selfupdater
