#include "Updates/Appcast.hpp"
#include "Updates/UpdateArchive.hpp"

#include "Support/Base64.hpp"
#include "Support/FileIO.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <zip.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using namespace simulated::selfupdater;
using simulated::bundlesignature::SigningKey;

std::string refusal(const std::function<void()>& action)
{
    try {
        action();
    } catch (const UpdateError& error) {
        return error.what();
    }
    return "";
}

TEST(Appcast, KeepsReleasesWithVersionsAndArchivesAndRefusesOtherDocuments)
{
    const auto items = parseAppcast(R"({"items": [
        {"title": "Tolvan 1.1.0", "shortVersionString": "1.1.0", "version": "2", "url": "a.zip",
         "length": 10, "edSignature": "c2ln"},
        {"title": "no archive", "shortVersionString": "1.2.0", "version": "3"},
        {"shortVersionString": "1.3.0", "version": "4", "url": "b.zip", "length": -1},
        7
    ]})");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (AppcastItem{"Tolvan 1.1.0", "1.1.0", "2", "a.zip", 10, "c2ln"}));
    EXPECT_EQ(items[1].archive, "b.zip");
    EXPECT_EQ(items[1].length, 0u);
    EXPECT_TRUE(items[1].edSignature.empty());

    for (const std::string bad : {"", "not json", "[]", R"({"items": 3})", R"({"title": "x"})"})
        EXPECT_FALSE(refusal([&] { parseAppcast(bad); }).empty()) << bad;
}

TEST(Appcast, FeedAndArchiveLocationsStayLocalAndInsideTheFeedsFolder)
{
    const std::vector<std::pair<std::string, std::optional<fs::path>>> urls = {
        {"file:///srv/feed.json", fs::path("/srv/feed.json")},
        {"file://localhost/srv/feed.json", fs::path("/srv/feed.json")},
        {"file:///srv/My%20Feed.json", fs::path("/srv/My Feed.json")},
        {"file:///srv/a/../feed.json", fs::path("/srv/feed.json")},
        {"https://example.com/feed.json", std::nullopt},
        {"file://other/srv/feed.json", std::nullopt},
        {"file:relative.json", std::nullopt},
        {"file:///srv/feed.json?x=1", std::nullopt},
        {"file:///srv/%00.json", std::nullopt},
        {std::string("file:///srv/feed.json\0/../../etc/passwd", 39), std::nullopt},
    };
    for (const auto& [url, path] : urls) EXPECT_EQ(localPathOfURL(url), path) << url;

    const fs::path feed = "/srv/updates/feed.json";
    const std::vector<std::pair<std::string, std::optional<fs::path>>> archives = {
        {"Tolvan-1.1.0.zip", fs::path("/srv/updates/Tolvan-1.1.0.zip")},
        {"old/Tolvan.zip", fs::path("/srv/updates/old/Tolvan.zip")},
        {"file:///elsewhere/Tolvan.zip", fs::path("/elsewhere/Tolvan.zip")},
        {"../Tolvan.zip", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"https://example.com/Tolvan.zip", std::nullopt},
        {std::string("Tolvan.zip\0.sig", 15), std::nullopt},
        {std::string("file:///elsewhere/Tolvan.zip\0x", 30), std::nullopt},
    };
    for (const auto& [name, path] : archives) {
        AppcastItem item;
        item.archive = name;
        EXPECT_EQ(archivePath(item, feed), path) << name;
    }
}

class ArchiveTest : public testing::Test {
protected:
    void SetUp() override
    {
        writeText(dir.path() / "src" / "Tolvan.app" / "Contents" / "Info.json", R"({"CFBundleIdentifier": "x"})");
        writeText(dir.path() / "src" / "Tolvan.app" / "Contents" / "MacOS" / "Tolvan", "#!/bin/sh\n");
        ::chmod((dir.path() / "src" / "Tolvan.app" / "Contents" / "MacOS" / "Tolvan").c_str(), 0755);
        fs::create_directories(dir.path() / "src" / "Tolvan.app" / "Contents" / "Resources");
        zip = dir.path() / "Tolvan.zip";
        writeArchive(dir.path() / "src" / "Tolvan.app", zip);
        item.length = fs::file_size(zip);
        item.edSignature = signArchive(zip, key);
    }

    std::string publicKey() const { return kelmar::Base64::encode(key.publicKey); }

    TempDir dir;
    SigningKey key = SigningKey::generate();
    fs::path zip;
    AppcastItem item{"Tolvan 1.1.0", "1.1.0", "2", "Tolvan.zip", 0, ""};
};

TEST_F(ArchiveTest, ASignedArchiveUnpacksWithItsFoldersFilesAndModes)
{
    const auto bytes = readVerifiedArchive(zip, item, publicKey());
    const auto app = extractArchive(bytes, dir.path() / "out");
    EXPECT_EQ(app, dir.path() / "out" / "Tolvan.app");
    EXPECT_EQ(kelmar::FileIO::readFile(app / "Contents" / "MacOS" / "Tolvan"), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(app / "Contents" / "MacOS" / "Tolvan").permissions() & fs::perms::owner_exec,
        fs::perms::owner_exec);
    EXPECT_EQ(fs::status(app / "Contents" / "Info.json").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(fs::is_directory(app / "Contents" / "Resources"));
}

TEST_F(ArchiveTest, NothingIsReadFromAnArchiveWhoseSignatureOrSizeIsWrong)
{
    const auto otherKey = SigningKey::generate();
    struct Case {
        std::string name;
        std::function<void(AppcastItem&, std::string& key)> change;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"unsigned", [](AppcastItem& i, std::string&) { i.edSignature.clear(); },
            "The update isn't signed; Tolvan won't install it."},
        {"signed by another key", [&](AppcastItem& i, std::string&) { i.edSignature = signArchive(zip, otherKey); },
            "The update's signature doesn't match; Tolvan won't install it."},
        {"signature not Base64", [](AppcastItem& i, std::string&) { i.edSignature = "***"; },
            "The update's signature doesn't match; Tolvan won't install it."},
        {"no key in this copy", [](AppcastItem&, std::string& k) { k.clear(); },
            "This copy of Tolvan has no update signing key, so it can't accept updates."},
        {"a key of the wrong size", [](AppcastItem&, std::string& k) { k = "c2hvcnQ="; },
            "This copy of Tolvan has no update signing key, so it can't accept updates."},
        {"another length", [](AppcastItem& i, std::string&) { i.length += 1; },
            "The update archive isn't the size the feed gives; Tolvan won't install it."},
    };
    for (const auto& c : cases) {
        AppcastItem changed = item;
        std::string key = publicKey();
        c.change(changed, key);
        EXPECT_EQ(refusal([&] { readVerifiedArchive(zip, changed, key); }), c.text) << c.name;
    }
    // One changed byte after signing.
    auto bytes = kelmar::FileIO::readFile(zip);
    bytes[bytes.size() / 2] ^= 1;
    writeText(zip, bytes);
    EXPECT_EQ(refusal([&] { readVerifiedArchive(zip, item, publicKey()); }),
        "The update's signature doesn't match; Tolvan won't install it.");
}

// A ZIP with the given entries: name, contents, and Unix mode (0: none).
std::vector<std::uint8_t> hostileArchive(const fs::path& at, const std::vector<std::tuple<std::string, std::string, unsigned>>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(at.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [name, contents, mode] : entries) {
        auto* copy = static_cast<char*>(std::malloc(contents.size() + 1));
        std::memcpy(copy, contents.data(), contents.size());
        zip_source_t* source = zip_source_buffer(archive, copy, contents.size(), 1);
        const auto index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (mode != 0) zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    zip_close(archive);
    const auto text = kelmar::FileIO::readFile(at);
    return {text.begin(), text.end()};
}

// Sets the uncompressed size every entry claims, in its local header and in
// the central directory, leaving the data as it is.
void claimSizes(std::vector<std::uint8_t>& bytes, std::uint32_t size)
{
    auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(size >> (8 * i));
    };
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i] != 'P' || bytes[i + 1] != 'K') continue;
        if (bytes[i + 2] == 3 && bytes[i + 3] == 4) put(i + 22);
        if (bytes[i + 2] == 1 && bytes[i + 3] == 2) put(i + 24);
    }
}

// Sizes an archive only claims are never allocated: one entry claiming
// 4,000,000,000 bytes is unpacked a chunk at a time and found short, and
// claims adding up past the limit are refused before anything is written.
TEST_F(ArchiveTest, ClaimedSizesAreCheckedBeforeAndWhileUnpacking)
{
    auto one = hostileArchive(dir.path() / "one.zip", {{"Tolvan.app/a", "x", 0}});
    claimSizes(one, 4'000'000'000u);
    EXPECT_EQ(refusal([&] { extractArchive(one, dir.path() / "one"); }), "The update archive is damaged.");
    EXPECT_FALSE(fs::exists(dir.path() / "one"));

    auto two = hostileArchive(dir.path() / "two.zip", {{"Tolvan.app/a", "x", 0}, {"Tolvan.app/b", "y", 0}});
    claimSizes(two, 3'000'000'000u);
    EXPECT_EQ(refusal([&] { extractArchive(two, dir.path() / "two"); }),
        "The update archive unpacks to more than any update can be.");
    EXPECT_FALSE(fs::exists(dir.path() / "two"));
}

TEST_F(ArchiveTest, ArchivesThatReachOutsideOrHoldLinksAreRefusedWhole)
{
    const std::vector<std::pair<std::string, std::vector<std::tuple<std::string, std::string, unsigned>>>> cases = {
        {"parent", {{"Tolvan.app/ok", "x", 0}, {"Tolvan.app/../../escaped", "x", 0}}},
        {"absolute", {{"/tmp/escaped", "x", 0}}},
        {"backslash", {{"Tolvan.app\\..\\escaped", "x", 0}}},
        {"link", {{"Tolvan.app/link", "/etc/passwd", S_IFLNK | 0777}}},
        {"fifo", {{"Tolvan.app/pipe", "", S_IFIFO | 0644}}},
        {"two applications", {{"Tolvan.app/a", "x", 0}, {"Other.app/b", "x", 0}}},
        {"no application", {{"Tolvan/a", "x", 0}}},
        {"empty name part", {{"Tolvan.app//a", "x", 0}}},
        {"lone file named like an application", {{"Tolvan.app", "x", 0}}},
    };
    for (const auto& [name, entries] : cases) {
        const auto bytes = hostileArchive(dir.path() / (name + ".zip"), entries);
        const auto out = dir.path() / ("out-" + name);
        EXPECT_FALSE(refusal([&] { extractArchive(bytes, out); }).empty()) << name;
        EXPECT_FALSE(fs::exists(out)) << name;
    }
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped"));
    const std::vector<std::uint8_t> garbage{'P', 'K', 3, 4, 0, 0};
    EXPECT_EQ(refusal([&] { extractArchive(garbage, dir.path() / "garbage"); }), "The update archive is damaged.");
    // An existing destination is never written into.
    fs::create_directories(dir.path() / "taken");
    const auto good = kelmar::FileIO::readFile(zip);
    EXPECT_FALSE(refusal([&] {
        extractArchive(std::vector<std::uint8_t>(good.begin(), good.end()), dir.path() / "taken");
    }).empty());
}

} // namespace
