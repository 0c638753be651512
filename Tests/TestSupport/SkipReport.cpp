// Linked into every test program. A skipped test passes in GoogleTest's eyes
// and brief output hides it, so a suite that needs PipeWire, a D-Bus daemon,
// LV2 plug-ins or a virtual display could "pass" on a machine without them
// while testing nothing. This prints every skipped test with its reason once
// the run ends, and under CI (CI=true in the environment) it fails the run of
// a program that skipped a test or ran none, unless its suite is registered
// as one whose skips depend on the machine (SKIPS_ALLOWED in its CMakeLists).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string skipReason(const testing::TestResult& result)
{
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.skipped()) return part.message();
    }
    return {};
}

[[maybe_unused]] bool runUnderCI()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

// A listener rather than a global environment: GoogleTest sets up and tears
// down environments only when some test is to run, and a run of none must be
// caught too.
class SkipReport : public testing::EmptyTestEventListener {
public:
    void OnTestIterationEnd(const testing::UnitTest& unit, int) override
    {
        std::vector<std::string> skipped;
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const testing::TestSuite& suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const testing::TestInfo& test = *suite.GetTestInfo(t);
                if (!test.should_run() || !test.result()->Skipped()) continue;
                std::string reason = skipReason(*test.result());
                while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
                skipped.push_back(std::string(suite.name()) + "." + test.name() + ": "
                    + (reason.empty() ? std::string("(no reason given)") : reason));
            }
        }
        for (const std::string& line : skipped) std::printf("SKIPPED %s\n", line.c_str());
        std::fflush(stdout);

#ifndef TOLVAN_SKIPS_ALLOWED
        if (!runUnderCI()) return;
        if (!skipped.empty())
            ADD_FAILURE() << skipped.size() << " test(s) skipped under CI, where every facility this suite needs "
                          << "is installed: a skipped test tests nothing";
        if (unit.test_to_run_count() == 0) ADD_FAILURE() << "no test ran under CI";
#endif
    }
};

const bool skipReportInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SkipReport);
    return true;
}();

} // namespace
