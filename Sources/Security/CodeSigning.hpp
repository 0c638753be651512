#pragma once

// Bundle signatures. A signed bundle carries
// "Contents/_CodeSignature/CodeResources.json": its identifier, the signing
// team's key ID and public key, the SHA-256 and mode of every file and the
// target of every symbolic link, and an Ed25519 signature by the team key
// over all of that. The designated requirement of a bundle is its
// identifier together with its team's key ID. A notarisation ticket
// ("Contents/CodeResources.ticket") is a second Ed25519 signature of the
// manifest by a notary key.
//
// Keys are made by whoever signs (a build step, a test); none ships here.

#include "Support/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace simulated::bundlesignature {

class CodeSigningError : public kelmar::Error {
public:
    using Error::Error;
};

using Bytes = std::vector<std::uint8_t>;

struct SigningKey {
    Bytes privateKey; // 32 bytes
    Bytes publicKey;  // 32 bytes

    static SigningKey generate();
    // Ten upper-case hexadecimal digits of the SHA-256 of the public key.
    std::string keyID() const;
};

std::string keyID(const Bytes& publicKey);

// An Ed25519 signature of any bytes, and its check (false for a key or
// signature of the wrong size as for a signature that does not match).
Bytes signData(const SigningKey& key, const std::string& message);
bool verifyData(const Bytes& publicKey, const Bytes& signature, const std::string& message);

struct DesignatedRequirement {
    std::string identifier;
    std::string teamKeyID;
};

struct Verification {
    bool valid = false;
    std::string reason; // empty when valid
};

// Writes the manifest of the bundle as it is now. Throws CodeSigningError.
void signBundle(const std::filesystem::path& bundle, const std::string& identifier, const SigningKey& team);

// The static check: the manifest's signature is good, its identifier and
// team match the requirement (when one is given), and the files are exactly
// those it lists. `deep` checks every file; otherwise only the information
// dictionary and the programs in Contents/MacOS. `strict` also refuses
// files and links the manifest does not list.
Verification verifyBundle(const std::filesystem::path& bundle, const std::optional<DesignatedRequirement>& requirement,
    bool deep, bool strict);

// The identifier and team key ID a bundle's manifest claims (unverified).
std::optional<DesignatedRequirement> signingIdentity(const std::filesystem::path& bundle);

// Notarisation: `staple` writes the ticket; `validateStaple` checks that a
// ticket exists and was signed over the current manifest by one of the
// trusted notary keys.
void staple(const std::filesystem::path& bundle, const SigningKey& notary);
Verification validateStaple(const std::filesystem::path& bundle, const std::vector<Bytes>& trustedNotaryKeys);

std::filesystem::path manifestPath(const std::filesystem::path& bundle);
std::filesystem::path ticketPath(const std::filesystem::path& bundle);

} // namespace simulated::bundlesignature
