// The trace line's form: prefix, message, no line break, the cut at the block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace.h"
#include "unit_support.h"

namespace {

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { start_trace_recording(); }
    void TearDown() override { stop_trace_recording(); }
};

// The message follows the bracketed prefix, with nothing after it.
TEST_F(TraceTest, PrefixThenMessage)
{
    debug_print("main.cpp", "WinMain", 42, "init window failed");
    ASSERT_EQ(1u, traced.size());
    EXPECT_EQ("[main.cpp, WinMain(), line 42] init window failed", traced[0]);
}

// %d and %s values are formatted.
TEST_F(TraceTest, Conversions)
{
    struct { const char *format; int a; int b; const char *expected; } cases[] = {
        { "OS version %d.%d", 10, 0, "[m.cpp, f(), line 7] OS version 10.0" },
        { "cmd line 't' arg %d is invalid", -5, 0,
          "[m.cpp, f(), line 7] cmd line 't' arg -5 is invalid" },
    };
    for (const auto &c : cases) {
        traced.clear();
        debug_print("m.cpp", "f", 7, c.format, c.a, c.b);
        ASSERT_EQ(1u, traced.size()) << c.format;
        EXPECT_EQ(c.expected, traced[0]);
    }
}

// A text with a percent sign, passed through "%s", comes out unchanged.
TEST_F(TraceTest, PercentSign)
{
    debug_print("main.cpp", "read_cmd_line", 3, "%s", "100% clean %d %s");
    ASSERT_EQ(1u, traced.size());
    EXPECT_EQ("[main.cpp, read_cmd_line(), line 3] 100% clean %d %s", traced[0]);
}

// Two calls give two debugger strings.
TEST_F(TraceTest, TwoCalls)
{
    debug_print("a.cpp", "f", 1, "one");
    debug_print("a.cpp", "f", 2, "two");
    ASSERT_EQ(2u, traced.size());
    EXPECT_EQ("[a.cpp, f(), line 1] one", traced[0]);
    EXPECT_EQ("[a.cpp, f(), line 2] two", traced[1]);
}

// A line longer than the block is cut at its end.
TEST_F(TraceTest, LongLine)
{
    std::string text(5000, 'x');
    debug_print("a.cpp", "f", 1, "%s", text.c_str());
    ASSERT_EQ(1u, traced.size());
    const std::string prefix = "[a.cpp, f(), line 1] ";
    ASSERT_EQ(size_t(TRACE_BLOCK_SIZE - 1), traced[0].size());
    EXPECT_EQ(prefix, traced[0].substr(0, prefix.size()));
    EXPECT_EQ(std::string(TRACE_BLOCK_SIZE - 1 - prefix.size(), 'x'),
              traced[0].substr(prefix.size()));
}

// A prefix longer than the block is cut too.
TEST_F(TraceTest, LongPrefix)
{
    std::string function(3000, 'f');
    debug_print("a.cpp", function.c_str(), 1, "message");
    ASSERT_EQ(1u, traced.size());
    EXPECT_EQ(size_t(TRACE_BLOCK_SIZE - 1), traced[0].size());
}

// The trace form fills in the bare file name, the function and the line.
TEST(TraceForm, CallSite)
{
    start_trace_recording();
    int line = __LINE__ + 1;
    TRACE("value %d", 5);
    stop_trace_recording();
    ASSERT_EQ(1u, traced.size());
    EXPECT_EQ("[trace_test.cpp, TestBody(), line " + std::to_string(line) +
                  "] value 5",
              traced[0]);
}

// The tests compare messages without their prefix; a prefix that names
// another file or function, or a line of another form, stays whole so that
// the comparison shows it.
TEST(TracePrefix, Cut)
{
    struct { const char *line, *message, *without_number; } cases[] = {
        { "[main.cpp, read_cmd_line(), line 12] t 5", "t 5", "read_cmd_line: t 5" },
        { "[main.cpp, read_cmd_line(), line 12] ", "", "read_cmd_line: " },
        { "[main.cpp, WinMain(), line 12] t 5",
          "[main.cpp, WinMain(), line 12] t 5", "WinMain: t 5" },
        { "[registry.cpp, read_cmd_line(), line 12] t 5",
          "[registry.cpp, read_cmd_line(), line 12] t 5",
          "[registry.cpp, read_cmd_line(), line 12] t 5" },
        { "[main.cpp, read_cmd_line(), line ] t 5",
          "[main.cpp, read_cmd_line(), line ] t 5",
          "[main.cpp, read_cmd_line(), line ] t 5" },
        { "[main.cpp, read_cmd_line(), line 1x] t 5",
          "[main.cpp, read_cmd_line(), line 1x] t 5",
          "[main.cpp, read_cmd_line(), line 1x] t 5" },
        { "main.cpp, read_cmd_line(), line 12] t 5",
          "main.cpp, read_cmd_line(), line 12] t 5",
          "main.cpp, read_cmd_line(), line 12] t 5" },
        { "[main.cpp, read_cmd_line(), line 12]t 5",
          "[main.cpp, read_cmd_line(), line 12]t 5",
          "[main.cpp, read_cmd_line(), line 12]t 5" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.message, message_of(c.line, "main.cpp", "read_cmd_line")) << c.line;
        EXPECT_EQ(c.without_number, without_line_number(c.line)) << c.line;
    }
}

// Either kind of directory separator is stripped.
TEST(TraceFileName, Directories)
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
