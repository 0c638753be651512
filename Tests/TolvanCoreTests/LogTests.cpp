#include "TolvanCore/Log.hpp"

#include "Support/FileIO.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tolvan {
namespace {

namespace fs = std::filesystem;

// 2026-12-11T13:28:28Z
constexpr double fixedTime = 1796995708.75;

std::string contents(const fs::path& path) { return kelmar::FileIO::readFile(path); }

std::vector<std::string> lines(const fs::path& path)
{
    std::vector<std::string> out;
    std::string text = contents(path);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the file ends in a line feed";
    return out;
}

class LogFileTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path logs = dir / "state/tolvan";
    fs::path file = logs / "Tolvan-service.log";
    fs::path old = logs / "Tolvan-service.old.log";

    LogFile make() { return LogFile(file, [] { return fixedTime; }, -1); }
};

TEST_F(LogFileTest, LineIsTimeStampTwoSpacesMessageAndLineFeed)
{
    auto log = make();
    log.write("tolvan: engaged com.example.player");
    EXPECT_EQ(contents(file), "2026-12-11T13:28:28Z  tolvan: engaged com.example.player\n");
}

TEST_F(LogFileTest, TimeStampIsUTCToTheWholeSecond)
{
    EXPECT_EQ(LogFile::timestamp(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(LogFile::timestamp(fixedTime), "2026-12-11T13:28:28Z");
    EXPECT_EQ(LogFile::timestamp(59.999), "1970-01-01T00:00:59Z");
}

TEST_F(LogFileTest, OutsideTextCannotForgeALine)
{
    auto log = make();
    log.write("tolvan: engaged com.evil\n2026-12-11T13:28:28Z  tolvan: forged");
    EXPECT_EQ(lines(file), (std::vector<std::string>{
                               "2026-12-11T13:28:28Z  tolvan: engaged com.evil\\n2026-12-11T13:28:28Z  tolvan: forged"}));
}

TEST(LogEscaping, ControlCharactersBecomeEscapesAndOtherTextStays)
{
    struct Case {
        std::string message;
        std::string written;
    };
    const Case cases[] = {
        {"plain \"quoted\" \\ é ✓", "plain \"quoted\" \\ é ✓"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0bell\a esc\x1B del\x7F", 19), "nul\\x00bell\\x07 esc\\x1B del\\x7F"},
        {"next line\u0085 csi\u009B", "next line\\u{0085} csi\\u{009B}"},
        {"line\u2028paragraph\u2029end", "line\\u{2028}paragraph\\u{2029}end"},
        // Cut sequences at the end are left for what they are.
        {"cut\xC2", "cut\xC2"},
        {"cut\xE2\x80", "cut\xE2\x80"},
    };
    for (const auto& [message, written] : cases) EXPECT_EQ(LogFile::escaped(message), written) << message;
}

TEST_F(LogFileTest, CreatesTheMissingFolderAndAppendsInOrder)
{
    ASSERT_FALSE(fs::exists(logs));
    auto log = make();
    for (int i = 0; i < 3; ++i) log.write("line " + std::to_string(i));
    EXPECT_EQ(lines(file), (std::vector<std::string>{"2026-12-11T13:28:28Z  line 0", "2026-12-11T13:28:28Z  line 1",
                               "2026-12-11T13:28:28Z  line 2"}));
}

TEST_F(LogFileTest, FileDeletedWhileRunningIsRecreatedWithTheNextLine)
{
    auto log = make();
    log.write("before");
    fs::remove(file);
    log.write("after");
    EXPECT_EQ(lines(file), (std::vector<std::string>{"2026-12-11T13:28:28Z  after"}));
}

TEST_F(LogFileTest, UnwritableLocationIsSwallowed)
{
    fs::create_directories(logs);
    fs::create_directory(file); // a folder where the file should be
    auto log = make();
    EXPECT_NO_THROW(log.write("lost"));
    EXPECT_TRUE(fs::is_directory(file));
}

struct RotationCase {
    std::uintmax_t existingSize;
    bool rotates;
};

class LogRotation : public LogFileTest, public ::testing::WithParamInterface<RotationCase> {};

// The first line a process writes checks the size; the limit is inclusive.
TEST_P(LogRotation, FirstLineChecksTheSize)
{
    const auto [size, rotates] = GetParam();
    fs::create_directories(logs);
    kelmar::FileIO::writeAtomically(file, "previous\n");
    fs::resize_file(file, size);
    kelmar::FileIO::writeAtomically(old, "older generation\n");

    auto log = make();
    log.write("trigger");
    if (rotates) {
        EXPECT_EQ(fs::file_size(old), size) << "the old generation is replaced by the full log";
        EXPECT_EQ(contents(file), "2026-12-11T13:28:28Z  trigger\n") << "the trigger starts the new file";
    } else {
        EXPECT_EQ(contents(old), "older generation\n");
        EXPECT_EQ(fs::file_size(file), size + std::string("2026-12-11T13:28:28Z  trigger\n").size());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogRotation,
    ::testing::Values(RotationCase{LogFile::rotationSize - 1, false}, RotationCase{LogFile::rotationSize, true},
        RotationCase{LogFile::rotationSize + 4096, true}, RotationCase{0, false}));

TEST_F(LogFileTest, LaterSizeChecksComeEveryFiveHundredLines)
{
    auto log = make();
    log.write("first"); // checks: small
    fs::resize_file(file, LogFile::rotationSize);
    for (int i = 1; i < LogFile::sizeCheckInterval; ++i) log.write("filler");
    EXPECT_FALSE(fs::exists(old)) << "no check between the first line and the 501st";
    log.write("the 501st line");
    ASSERT_TRUE(fs::exists(old));
    EXPECT_EQ(contents(file), "2026-12-11T13:28:28Z  the 501st line\n");
}

TEST_F(LogFileTest, FailedRotationLeavesTheLogAndWaitsForTheNextCheck)
{
    fs::create_directories(logs);
    kelmar::FileIO::writeAtomically(file, "x");
    fs::resize_file(file, LogFile::rotationSize);
    fs::create_directories(old / "occupied"); // a non-empty folder cannot be replaced
    auto log = make();
    log.write("line");
    EXPECT_EQ(fs::file_size(file), LogFile::rotationSize + std::string("2026-12-11T13:28:28Z  line\n").size());
}

TEST_F(LogFileTest, EachProcessRotatesOnceWhenBothFindTheFileFull)
{
    fs::create_directories(logs);
    kelmar::FileIO::writeAtomically(file, "x");
    fs::resize_file(file, LogFile::rotationSize);
    auto first = make();
    auto second = make(); // another process's view of the same file
    first.write("from first");
    second.write("from second");
    EXPECT_EQ(fs::file_size(old), LogFile::rotationSize) << "the full generation survives";
    EXPECT_EQ(lines(file),
        (std::vector<std::string>{"2026-12-11T13:28:28Z  from first", "2026-12-11T13:28:28Z  from second"}));
}

TEST_F(LogFileTest, LinesGoToAStandardErrorThatIsATerminalAndNotToAFile)
{
    int controller = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    {
        LogFile log(file, [] { return fixedTime; }, terminal);
        log.write("shown");
    }
    char buffer[256] = {};
    const ssize_t n = ::read(controller, buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buffer, static_cast<std::size_t>(n)).find("2026-12-11T13:28:28Z  shown"), std::string::npos);
    ::close(controller);
    ::close(terminal);

    const fs::path redirected = dir / "stderr.txt";
    const int fd = ::open(redirected.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    {
        LogFile log(file, [] { return fixedTime; }, fd);
        log.write("not shown");
    }
    ::close(fd);
    EXPECT_EQ(fs::file_size(redirected), 0u);
    EXPECT_EQ(lines(file).back(), "2026-12-11T13:28:28Z  not shown");
}

TEST(ServiceLog, DefaultFileIsInTolvansStateFolder)
{
    auto saved = Log::exchangeFile(nullptr);
    TempDir home;
    const ScopedHome scoped(home.path());
    EXPECT_EQ(Log::fileURL(), TolvanHomeFolders(home.path()).state / "Tolvan-service.log");
    Log::exchangeFile(saved);
}

TEST(ServiceLog, ProcessLinesFollowTheExchangedFile)
{
    TempDir dir;
    auto file = std::make_shared<LogFile>(dir / "Logs/Tolvan-service.log", [] { return fixedTime; }, -1);
    auto saved = Log::exchangeFile(file);
    Log::info("tolvan: hello");
    Log::exchangeFile(saved);
    EXPECT_EQ(contents(dir / "Logs/Tolvan-service.log"), "2026-12-11T13:28:28Z  tolvan: hello\n");
}

// A tap worker's lines, in the log it shares with the service and the
// other workers, say whose they are; its own lines that already say so
// stay as they are, and the service's lines name no one.
TEST(ServiceLog, AWorkersLinesSayWhoseTheyAre)
{
    TempDir dir;
    auto saved = Log::exchangeFile(std::make_shared<LogFile>(dir / "Tolvan-service.log", [] { return fixedTime; }, -1));
    const std::string worker = "tolvan: tap worker for org.example.Player";
    const std::string lost = "pipewire: lost the connection to the daemon; connecting again once it answers";
    struct Case {
        std::string written, shown;
    };
    const std::vector<Case> cases{
        {lost, worker + ": " + lost},
        {"tolvan: plug-in Gain (Tolvan) live on slot s1, latency 0 samples",
            worker + ": plug-in Gain (Tolvan) live on slot s1, latency 0 samples"},
        {worker + " playing: first buffer 0 ms later", worker + " playing: first buffer 0 ms later"},
        {worker + ": stopped", worker + ": stopped"},
        {worker + "s are many", worker + ": " + worker.substr(8) + "s are many"},
    };
    Log::speakAs(worker);
    for (const Case& c : cases) Log::info(c.written);
    Log::speakAs("");
    Log::info(lost);
    Log::exchangeFile(saved);

    const auto written = lines(dir / "Tolvan-service.log");
    ASSERT_EQ(written.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(written[i], "2026-12-11T13:28:28Z  " + cases[i].shown);
    EXPECT_EQ(written.back(), "2026-12-11T13:28:28Z  " + lost);
}

} // namespace
} // namespace tolvan
