#include "Security/CodeSigning.hpp"

#include "Support/Base64.hpp"
#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <map>
#include <memory>

#include <sys/stat.h>

namespace simulated::bundlesignature {

namespace fs = std::filesystem;
namespace json = kelmar::json;

namespace {

constexpr std::uintmax_t maximumManifestBytes = 16 * 1024 * 1024;

struct PKeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MDDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyDeleter>;
using MDContext = std::unique_ptr<EVP_MD_CTX, MDDeleter>;

std::string hex(const unsigned char* bytes, std::size_t count, bool upper = false)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += upper ? fmt::format("{:02X}", bytes[i]) : fmt::format("{:02x}", bytes[i]);
    return out;
}

std::optional<std::string> fileDigest(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    MDContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex(digest, length);
}

Bytes sign(const SigningKey& key, const std::string& message)
{
    PKey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.privateKey.data(), key.privateKey.size()));
    if (!pkey) throw CodeSigningError("the signing key is not an Ed25519 key");
    MDContext context(EVP_MD_CTX_new());
    std::size_t length = 64;
    Bytes signature(length);
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1
        || EVP_DigestSign(context.get(), signature.data(), &length,
               reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw CodeSigningError("signing failed");
    signature.resize(length);
    return signature;
}

bool verifySignature(const Bytes& publicKey, const Bytes& signature, const std::string& message)
{
    PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!pkey) return false;
    MDContext context(EVP_MD_CTX_new());
    return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1
        && EVP_DigestVerify(context.get(), signature.data(), signature.size(),
               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool isSignatureItem(const fs::path& relative)
{
    const auto text = relative.generic_string();
    return text.rfind("Contents/_CodeSignature", 0) == 0 || text == "Contents/CodeResources.ticket";
}

struct Inventory {
    std::map<std::string, json::Json> files;    // relative path → {"sha256", "executable"}
    std::map<std::string, std::string> symlinks; // relative path → target
};

Inventory inventory(const fs::path& bundle)
{
    Inventory result;
    std::error_code ec;
    fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec), end;
    if (ec) throw CodeSigningError("cannot read " + bundle.string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) throw CodeSigningError("cannot read " + bundle.string() + ": " + ec.message());
        const auto relative = it->path().lexically_relative(bundle);
        if (isSignatureItem(relative)) continue;
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            result.symlinks[relative.generic_string()] = fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
            continue;
        }
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) {
            result.files[relative.generic_string()] = json::Json{{"special", true}};
            continue;
        }
        auto digest = fileDigest(it->path());
        if (!digest) throw CodeSigningError("cannot read " + it->path().string());
        const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
        result.files[relative.generic_string()] = json::Json{{"sha256", *digest}, {"executable", executable}};
    }
    return result;
}

struct Manifest {
    json::Json body; // everything but the signature
    Bytes signature;
    Bytes publicKey;
    std::string canonical;
};

std::optional<Manifest> readManifest(const fs::path& bundle, std::string& reason)
{
    const auto path = manifestPath(bundle);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        reason = "code object is not signed at all";
        return std::nullopt;
    }
    if (size > maximumManifestBytes) {
        reason = "the signature is too large";
        return std::nullopt;
    }
    try {
        auto document = json::parse(kelmar::FileIO::readFile(path));
        Manifest m;
        auto signature = kelmar::Base64::decode(json::required<std::string>(document, "signature"));
        auto publicKey = kelmar::Base64::decode(json::required<std::string>(document, "publicKey"));
        if (!signature || !publicKey) throw json::DecodingError("bad Base64");
        document.erase("signature");
        m.canonical = json::dump(document);
        m.body = std::move(document);
        m.signature = std::move(*signature);
        m.publicKey = std::move(*publicKey);
        json::required<std::string>(m.body, "identifier");
        json::required<std::string>(m.body, "teamKeyID");
        if (!m.body.contains("files") || !m.body["files"].is_object() || !m.body.contains("symlinks")
            || !m.body["symlinks"].is_object())
            throw json::DecodingError("no file lists");
        return m;
    } catch (const std::exception&) {
        reason = "the signature is unreadable";
        return std::nullopt;
    }
}

Verification refused(std::string reason) { return {false, std::move(reason)}; }

bool inShallowScope(const std::string& relative)
{
    return relative == "Contents/Info.json" || relative.rfind("Contents/MacOS/", 0) == 0;
}

} // namespace

Bytes signData(const SigningKey& key, const std::string& message) { return sign(key, message); }

bool verifyData(const Bytes& publicKey, const Bytes& signature, const std::string& message)
{
    return publicKey.size() == 32 && signature.size() == 64 && verifySignature(publicKey, signature, message);
}

SigningKey SigningKey::generate()
{
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1)
        throw CodeSigningError("cannot make a key");
    PKey pkey(raw);
    SigningKey key;
    std::size_t length = 32;
    key.privateKey.resize(length);
    key.publicKey.resize(length);
    if (EVP_PKEY_get_raw_private_key(pkey.get(), key.privateKey.data(), &length) != 1 || length != 32
        || EVP_PKEY_get_raw_public_key(pkey.get(), key.publicKey.data(), &length) != 1 || length != 32)
        throw CodeSigningError("cannot read the new key");
    return key;
}

std::string keyID(const Bytes& publicKey)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(publicKey.data(), publicKey.size(), digest);
    return hex(digest, 5, true);
}

std::string SigningKey::keyID() const { return bundlesignature::keyID(publicKey); }

fs::path manifestPath(const fs::path& bundle) { return bundle / "Contents" / "_CodeSignature" / "CodeResources.json"; }
fs::path ticketPath(const fs::path& bundle) { return bundle / "Contents" / "CodeResources.ticket"; }

void signBundle(const fs::path& bundle, const std::string& identifier, const SigningKey& team)
{
    const auto items = inventory(bundle);
    json::Json body{{"identifier", identifier}, {"teamKeyID", team.keyID()},
        {"publicKey", kelmar::Base64::encode(team.publicKey)}, {"files", json::Json::object()},
        {"symlinks", json::Json::object()}};
    for (const auto& [path, entry] : items.files) body["files"][path] = entry;
    for (const auto& [path, target] : items.symlinks) body["symlinks"][path] = target;
    const auto signature = sign(team, json::dump(body));
    body["signature"] = kelmar::Base64::encode(signature);
    try {
        kelmar::FileIO::createDirectories(manifestPath(bundle).parent_path());
        kelmar::FileIO::writeJSON(manifestPath(bundle), body);
    } catch (const kelmar::FileIO::FileError& e) {
        throw CodeSigningError(std::string("cannot write the signature: ") + e.what());
    }
}

std::optional<DesignatedRequirement> signingIdentity(const fs::path& bundle)
{
    std::string reason;
    auto manifest = readManifest(bundle, reason);
    if (!manifest) return std::nullopt;
    return DesignatedRequirement{manifest->body["identifier"].get<std::string>(),
        manifest->body["teamKeyID"].get<std::string>()};
}

Verification verifyBundle(const fs::path& bundle, const std::optional<DesignatedRequirement>& requirement, bool deep,
    bool strict)
{
    std::error_code ec;
    if (!fs::is_directory(bundle, ec)) return refused("no such bundle");
    std::string reason;
    auto manifest = readManifest(bundle, reason);
    if (!manifest) return refused(reason);
    if (!verifySignature(manifest->publicKey, manifest->signature, manifest->canonical))
        return refused("the signature is invalid");
    const auto identifier = manifest->body["identifier"].get<std::string>();
    const auto team = manifest->body["teamKeyID"].get<std::string>();
    if (keyID(manifest->publicKey) != team) return refused("the signing key does not belong to the team");
    if (requirement && (requirement->identifier != identifier || requirement->teamKeyID != team))
        return refused("the code does not satisfy its designated requirement");

    Inventory present;
    try {
        present = inventory(bundle);
    } catch (const CodeSigningError& e) {
        return refused(e.what());
    }
    for (const auto& [path, entry] : manifest->body["files"].items()) {
        if (!deep && !inShallowScope(path)) continue;
        auto it = present.files.find(path);
        if (it == present.files.end()) return refused("a sealed resource is missing: " + path);
        if (it->second != entry) return refused("a sealed resource was modified: " + path);
    }
    for (const auto& [path, target] : manifest->body["symlinks"].items()) {
        auto it = present.symlinks.find(path);
        if (it == present.symlinks.end() || !target.is_string() || it->second != target.get<std::string>())
            return refused("a sealed link was modified: " + path);
    }
    if (strict) {
        for (const auto& [path, entry] : present.files)
            if ((deep || inShallowScope(path)) && !manifest->body["files"].contains(path))
                return refused("a file was added: " + path);
        for (const auto& [path, target] : present.symlinks)
            if (!manifest->body["symlinks"].contains(path)) return refused("a link was added: " + path);
    }
    return {true, {}};
}

void staple(const fs::path& bundle, const SigningKey& notary)
{
    std::string reason;
    auto manifest = readManifest(bundle, reason);
    if (!manifest) throw CodeSigningError(reason);
    const json::Json ticket{{"notaryPublicKey", kelmar::Base64::encode(notary.publicKey)},
        {"signature", kelmar::Base64::encode(sign(notary, manifest->canonical))}};
    try {
        kelmar::FileIO::writeJSON(ticketPath(bundle), ticket);
    } catch (const kelmar::FileIO::FileError& e) {
        throw CodeSigningError(std::string("cannot write the ticket: ") + e.what());
    }
}

Verification validateStaple(const fs::path& bundle, const std::vector<Bytes>& trustedNotaryKeys)
{
    std::string reason;
    auto manifest = readManifest(bundle, reason);
    if (!manifest) return refused(reason);
    try {
        std::error_code ec;
        if (fs::file_size(ticketPath(bundle), ec) > maximumManifestBytes || ec) return refused("no ticket is stapled");
        const auto ticket = json::parse(kelmar::FileIO::readFile(ticketPath(bundle)));
        const auto key = kelmar::Base64::decode(json::required<std::string>(ticket, "notaryPublicKey"));
        const auto signature = kelmar::Base64::decode(json::required<std::string>(ticket, "signature"));
        if (!key || !signature) return refused("the ticket is unreadable");
        if (std::find(trustedNotaryKeys.begin(), trustedNotaryKeys.end(), *key) == trustedNotaryKeys.end())
            return refused("the ticket was not issued by a trusted notary");
        if (!verifySignature(*key, *signature, manifest->canonical)) return refused("the ticket does not match");
        return {true, {}};
    } catch (const std::exception&) {
        return refused("the ticket is unreadable");
    }
}

} // namespace simulated::bundlesignature
