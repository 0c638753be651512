#include "Platform/PipeWire/HoldRecord.hpp"
#include "Platform/PipeWire/StreamHolds.hpp"
#include "Platform/PipeWire/StreamOwners.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace pw = platform::pipewire;

namespace {

// A record a run of the keeper left, and whether the next run takes over
// the hold sink of the serial it names as its own.
struct RecordCase {
    const char* name;
    const char* text; // the file's contents; a daemon cookie of 1 is this daemon's
    const char* serial; // the serial of the hold sink the earlier run left
    bool takenOver;
    bool read = takenOver; // whether it is read as a record at all
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class HoldRecordReading : public ::testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvan-hold-record.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Whether a keeper that finds `record` in its record file, under the
    // daemon of cookie 1, takes over the hold sink of serial `serial`
    // (a node that says all a hold sink of ours says, made by the daemon's
    // adapter factory, whose maker the daemon does not name).
    bool takesOver(const std::filesystem::path& record, const std::string& serial)
    {
        pw::GraphMirror graph(pw::GraphMirror::Events{});
        graph.byHand().daemonCookie = 1;
        graph.byHand().factories[5] = "adapter";
        auto node = std::make_unique<pw::GraphMirror::Object>();
        node->id = 40;
        node->type = PW_TYPE_INTERFACE_Node;
        node->props = {{"node.name", "tolvan.hold.Tolvan_org.example.App"}, {"media.class", "Audio/Input/Hold"},
            {"tolvan.private", "true"}, {"tolvan.hold.device", "speakers"}, {"factory.id", "5"},
            {"object.serial", serial}};
        graph.byHand().nodes.emplace(40, std::move(node));
        std::vector<std::string> lines;
        pw::ProcessTable table;
        const pw::StreamOwners owners(graph, {}, table);
        pw::StreamHolds holds(graph, [&](const std::string& line) { lines.push_back(line); }, owners);
        holds.recordIn(record);
        holds.reconcile();
        log = lines;
        return graph.isOurs(*graph.nodes.at(40));
    }

    std::filesystem::path write(const std::string& text, unsigned mode = 0600)
    {
        const auto path = folder / "hold-sinks.json";
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    std::filesystem::path folder;
    std::vector<std::string> log;
};

// Read exactly as the keeper writes it, or not at all: no conversion turns
// another cookie, a number with a fraction, a boolean or a number that
// wraps into one that names a node, and a record with one element amiss
// names none of its others either.
TEST_P(HoldRecordReading, ARecordIsReadExactlyAsTheKeeperWritesItOrIgnoredWhole)
{
    const RecordCase c = GetParam();
    EXPECT_EQ(takesOver(write(c.text), c.serial), c.takenOver) << c.text;
    std::string why;
    const auto parsed = pw::parseHoldRecord(c.text, why);
    EXPECT_EQ(parsed.has_value(), c.read) << why;
    if (parsed) {
        EXPECT_EQ(pw::parseHoldRecord(pw::holdRecordText(*parsed), why), parsed) << "written as it reads";
    } else {
        const bool told = std::any_of(log.begin(), log.end(),
            [](const std::string& line) { return line.find("ignoring the record") != std::string::npos; });
        EXPECT_TRUE(told) << "the record was not taken, and the log does not say so";
    }
}

INSTANTIATE_TEST_SUITE_P(Records, HoldRecordReading,
    ::testing::Values(RecordCase{"as_written", R"({"daemon": 1, "holdSinks": [3, 7]})", "7", true},
        RecordCase{"another_daemons", R"({"daemon": 2, "holdSinks": [7]})", "7", false, true},
        RecordCase{"cookie_plus_2_to_the_32", R"({"daemon": 4294967297, "holdSinks": [7]})", "7", false},
        RecordCase{"cookie_with_a_fraction", R"({"daemon": 1.9, "holdSinks": [7]})", "7", false},
        RecordCase{"cookie_true", R"({"daemon": true, "holdSinks": [7]})", "7", false},
        RecordCase{"cookie_a_string", R"({"daemon": "1", "holdSinks": [7]})", "7", false},
        RecordCase{"serials_an_object", R"({"daemon": 1, "holdSinks": {"a": 7}})", "7", false},
        RecordCase{"serial_with_a_fraction", R"({"daemon": 1, "holdSinks": [7.9]})", "7", false},
        RecordCase{"serial_that_wraps", R"({"daemon": 1, "holdSinks": [9223372036854775887]})",
            "-9223372036854775729", false},
        RecordCase{"negative_serial", R"({"daemon": 1, "holdSinks": [-7]})", "-7", false},
        RecordCase{"one_bad_serial_after_a_good_one", R"({"daemon": 1, "holdSinks": [7, "x"]})", "7", false},
        RecordCase{"a_key_of_another_kind", R"({"daemon": 1, "holdSinks": [7], "more": 1})", "7", false},
        RecordCase{"no_list", R"({"daemon": 1})", "7", false},
        RecordCase{"a_list_alone", R"([1, [7]])", "7", false},
        RecordCase{"not_json", "daemon=1 holdSinks=7", "7", false}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// A record only this user's keeper can have written is read: another
// user's file, a link to a file, or one that others may write names nodes
// another client made as readily as ours.
TEST_F(HoldRecordReading, ARecordThisUserAloneCouldHaveWrittenIsTheOnlyOneRead)
{
    const std::string text = R"({"daemon": 1, "holdSinks": [7]})";
    ASSERT_TRUE(takesOver(write(text), "7"));

    EXPECT_FALSE(takesOver(write(text, 0620), "7")) << "one the group may write";
    EXPECT_FALSE(takesOver(write(text, 0602), "7")) << "one anyone may write";

    const auto elsewhere = folder / "elsewhere.json";
    std::ofstream(elsewhere) << text;
    ::chmod(elsewhere.c_str(), 0600);
    const auto link = folder / "linked.json";
    std::filesystem::create_symlink(elsewhere, link);
    EXPECT_FALSE(takesOver(link, "7")) << "a link to one";

    // Another user's: made so where this test may give a file away, else
    // one that is not this user's already.
    std::filesystem::path others = write(text);
    if (::chown(others.c_str(), 65534, 65534) != 0) others = "/etc/passwd";
    struct stat info {};
    ASSERT_EQ(::stat(others.c_str(), &info), 0);
    ASSERT_NE(info.st_uid, ::geteuid());
    EXPECT_FALSE(takesOver(others, "7")) << "another user's";
    const bool told = std::any_of(log.begin(), log.end(),
        [](const std::string& line) { return line.find("belongs to user") != std::string::npos; });
    EXPECT_TRUE(told);
}

} // namespace
