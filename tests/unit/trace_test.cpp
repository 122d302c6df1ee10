// The trace line's form: prefix, message, no line break, the cut at the block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace.h"

namespace {

std::vector<std::string> lines;

void record(const char *line) { lines.push_back(line); }

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { lines.clear(); trace_observer = record; }
    void TearDown() override { trace_observer = nullptr; }
};

TEST_F(TraceTest, MessageFollowsBracketedPrefixWithNothingAfterIt)
{
    debug_print("main.cpp", "WinMain", 42, "init window failed");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("[main.cpp, WinMain(), line 42] init window failed", lines[0]);
}

TEST_F(TraceTest, FormatsDecimalAndTextValues)
{
    struct { const char *format; int a; int b; const char *expected; } cases[] = {
        { "OS version %d.%d", 10, 0, "[m.cpp, f(), line 7] OS version 10.0" },
        { "cmd line 't' arg %d is invalid", -5, 0,
          "[m.cpp, f(), line 7] cmd line 't' arg -5 is invalid" },
    };
    for (const auto &c : cases) {
        lines.clear();
        debug_print("m.cpp", "f", 7, c.format, c.a, c.b);
        ASSERT_EQ(1u, lines.size()) << c.format;
        EXPECT_EQ(c.expected, lines[0]);
    }
}

TEST_F(TraceTest, TextWithPercentSignPassedThroughStringFormatIsUnchanged)
{
    debug_print("main.cpp", "read_cmd_line", 3, "%s", "100% clean %d %s");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("[main.cpp, read_cmd_line(), line 3] 100% clean %d %s", lines[0]);
}

TEST_F(TraceTest, TwoCallsGiveTwoLines)
{
    debug_print("a.cpp", "f", 1, "one");
    debug_print("a.cpp", "f", 2, "two");
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("[a.cpp, f(), line 1] one", lines[0]);
    EXPECT_EQ("[a.cpp, f(), line 2] two", lines[1]);
}

TEST_F(TraceTest, LongLineIsCutAtTheBlock)
{
    std::string text(5000, 'x');
    debug_print("a.cpp", "f", 1, "%s", text.c_str());
    ASSERT_EQ(1u, lines.size());
    const std::string prefix = "[a.cpp, f(), line 1] ";
    ASSERT_EQ(size_t(TRACE_BLOCK_SIZE - 1), lines[0].size());
    EXPECT_EQ(prefix, lines[0].substr(0, prefix.size()));
    EXPECT_EQ(std::string(TRACE_BLOCK_SIZE - 1 - prefix.size(), 'x'),
              lines[0].substr(prefix.size()));
}

TEST_F(TraceTest, PrefixLongerThanTheBlockIsCutToo)
{
    std::string function(3000, 'f');
    debug_print("a.cpp", function.c_str(), 1, "message");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(size_t(TRACE_BLOCK_SIZE - 1), lines[0].size());
}

TEST(TraceForm, FillsInBareFileNameFunctionAndLine)
{
    lines.clear();
    trace_observer = record;
    int line = __LINE__ + 1;
    TRACE("value %d", 5);
    trace_observer = nullptr;
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("[trace_test.cpp, TestBody(), line " + std::to_string(line) +
                  "] value 5",
              lines[0]);
}

TEST(TraceFileName, StripsEitherKindOfDirectory)
{
    struct { const char *path; const char *name; } cases[] = {
        { "main.cpp", "main.cpp" },
        { "/work/main/src/main.cpp", "main.cpp" },
        { "C:\\src\\registry.cpp", "registry.cpp" },
        { "src/dir\\mixed/trace.cpp", "trace.cpp" },
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.name, trace_file_name(c.path)) << c.path;
}

}  // namespace
