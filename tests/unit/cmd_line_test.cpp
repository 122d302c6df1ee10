// The command line: how WinMain cuts the tail and how read_cmd_line applies
// it.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "main.h"
#include "registry.h"
#include "timeout.h"
#include "trace.h"
#include "unit_support.h"

namespace {


// What read_cmd_line traced, without its prefix; a line with any other
// prefix is kept whole.
Lines cmd_line_messages()
{
    return messages_of(traced, "main.cpp", "read_cmd_line");
}

// POSIXLY_CORRECT as the option parser sees it.  mingw-w64's getopt_long
// reads the process environment block: SetEnvironmentVariableA alone
// changes its scan while getenv still says the variable is unset.  _putenv
// writes the block as well as the runtime's copy, so the variable is set
// and cleared here for both readers.
void set_posixly_correct(bool on)
{
    _putenv(on ? "POSIXLY_CORRECT=1" : "POSIXLY_CORRECT=");
}

const Lines help_lines = {
    "Usage: wipeguard [options]",
    "  Options are",
    "  -h    --help        output this help message",
    "  -v    --version     output version information",
    "  -t N  --timeout=N   set timeout to N seconds",
    "  -s    --setup       set the stored timeout in the Timer Setup dialog",
};

const Lines version_lines = {
    "wipeguard V0.97",
    "Copyright (C) 2026 Talvero, Inc.",
};

const char parse_error[] = "error parsing cmd line";

std::string invalid(long long value)
{
    return "cmd line 't' arg " + std::to_string(value) + " is invalid";
}

Lines operator+(Lines a, const Lines &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CmdLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_trace_recording();
        set_posixly_correct(false);
        si_timeout.cur_setting = 20;
        timeout_msec = 20000;
    }
    void TearDown() override
    {
        stop_trace_recording();
        set_posixly_correct(false);
    }
};

// ---- command_line_tail ------------------------------------------------

// The tail skips the blanks, the program name and the blanks after it.
TEST(CommandLineTail, Table)
{
    struct { const char *command_line; const char *tail; } cases[] = {
        { "", "" },
        { "wipeguard.exe", "" },
        { "wipeguard.exe  \t ", "" },
        { "wipeguard.exe -t 30", "-t 30" },
        { "\"C:\\Program Files\\Talvero\\wipeguard.exe\" -t 30", "-t 30" },
        // The closing quote ends the name even with no blank after it.
        { "\"C:\\Program Files\\wg.exe\"-t 30", "-t 30" },
        { "\"\" -v", "-v" },
        // No closing quote: the name runs to the end.
        { "\"C:\\Program Files\\wg.exe -t 30", "" },
        { " \t  wipeguard.exe -h", "-h" },
        { " \t\"C:\\a b\\wg.exe\"\t -h", "-h" },
        { "wipeguard.exe\t-h", "-h" },
        { "wipeguard.exe\t \t-h", "-h" },
        // A quote inside an unquoted name is an ordinary character.
        { "wg\"a b\" -v", "b\" -v" },
        // The tail itself is kept byte for byte, trailing blanks included.
        { "wg.exe -t  \t 30 \"a  b\" \\\"x\t ", "-t  \t 30 \"a  b\" \\\"x\t " },
    };
    for (const auto &c : cases) {
        const char *tail = command_line_tail(c.command_line);
        EXPECT_STREQ(c.tail, tail) << "command line [" << c.command_line << "]";
        // The tail is the end of the line itself, not a copy of it.
        EXPECT_EQ((ptrdiff_t)(strlen(c.command_line) - strlen(c.tail)),
                  tail - c.command_line)
            << "command line [" << c.command_line << "]";
    }
}

// ---- read_cmd_line ----------------------------------------------------

struct CmdLineCase {
    std::string tail;
    int before;           // timeout_msec when read_cmd_line is called
    int after;            // timeout_msec afterwards
    Lines messages;       // trace messages, prefixes stripped, in order
    bool posixly_correct;
};

std::vector<CmdLineCase> cmd_line_cases()
{
    const int limit = timer_limit_secs();
    const std::string at_limit = std::to_string(limit);
    const std::string over_limit = std::to_string(limit + 1);
    return {
        { "", 20000, 20000, {}, false },
        // Every spelling of the timeout option, and the override of a
        // stored 45.
        { "-t 30", 20000, 30000, {}, false },
        { "-t 30", 45000, 30000, {}, false },
        { "--timeout=30", 20000, 30000, {}, false },
        { "--timeout 30", 20000, 30000, {}, false },
        { "-t30", 20000, 30000, {}, false },
        { "--time=30", 20000, 30000, {}, false },
        { "--t 30", 20000, 30000, {}, false },
        { "   -t   30   ", 20000, 30000, {}, false },
        // Values read as atoi reads them; those out of range are refused.
        { "-t 0", 45000, 45000, { invalid(0) }, false },
        { "-t -5", 45000, 45000, { invalid(-5) }, false },
        { "-t abc", 45000, 45000, { invalid(0) }, false },
        { "-t 5x", 20000, 5000, {}, false },
        { "--timeout=", 45000, 45000, { invalid(0) }, false },
        { "-t " + at_limit, 20000, limit * 1000, {}, false },
        { "-t " + over_limit, 45000, 45000, { invalid(limit + 1) }, false },
        { "-t 2147483", 20000, 20000, { invalid(2147483) }, false },
        { "-t 2147484", 20000, 20000, { invalid(2147484) }, false },
        // Saturated, not wrapped: atoi gives 1215752191 for 99999999999.
        { "-t 99999999999", 20000, 20000, { invalid(INT_MAX) }, false },
        { "-t -99999999999", 20000, 20000, { invalid(INT_MIN) }, false },
        // Options act in order; a parse error ends the scan.
        { "-t 30 -t 40", 20000, 40000, {}, false },
        { "-t 30 -x -t 40", 20000, 30000, { parse_error }, false },
        { "-t", 45000, 45000, { parse_error }, false },
        { "-t 10 -h -v -t 30", 20000, 10000,
          help_lines + version_lines + Lines{ parse_error }, false },
        { "a b c d e -t 30", 20000, 20000, {}, false },
        // Help and version, grouped and abbreviated.
        { "-hv", 20000, 20000, help_lines + version_lines, false },
        { "-ht30", 20000, 30000, help_lines, false },
        { "--ver --h", 20000, 20000, version_lines + help_lines, false },
        { "-help", 20000, 20000, help_lines + Lines{ parse_error }, false },
        { "--help=x", 20000, 20000, { parse_error }, false },
        // Non-options are passed over unless POSIXLY_CORRECT asks the scan
        // to stop at them; "--" always stops it.
        { "foo -t 30", 20000, 30000, {}, false },
        { "- -t 30", 20000, 30000, {}, false },
        { "foo -t 30", 20000, 20000, {}, true },
        { "-t 30 foo -t 40", 20000, 30000, {}, true },
        { "-- -t 30", 20000, 20000, {}, false },
        // Only blanks split: a tab stays inside the token and quotes are
        // ordinary characters.
        { "-t\t30", 20000, 30000, {}, false },
        { "-v\t-h", 20000, 20000, version_lines + Lines{ parse_error }, false },
        { "foo\t-t 30", 20000, 20000, {}, false },
        { "\"-t 30\"", 20000, 20000, {}, false },
    };
}

// The options apply in order, and each traces its messages.
TEST_F(CmdLineTest, Options)
{
    ASSERT_GT(timer_limit_secs(), 0) << "timeGetDevCaps gave no maximum period";
    for (const auto &c : cmd_line_cases()) {
        std::string what = "tail [" + c.tail + "] before " +
                           std::to_string(c.before) +
                           (c.posixly_correct ? " with POSIXLY_CORRECT" : "");
        traced.clear();
        set_posixly_correct(c.posixly_correct);
        si_timeout.cur_setting = c.before / 1000;
        timeout_msec = c.before;

        read_cmd_line(c.tail.c_str());

        EXPECT_EQ(c.after, timeout_msec) << what;
        // The option is for this run alone: the stored setting stays.
        EXPECT_EQ(c.before / 1000, si_timeout.cur_setting) << what;
        EXPECT_TRUE(same_lines(c.messages, cmd_line_messages())) << what;
    }
}

// The lines carry the prefix of file, function and line.
TEST_F(CmdLineTest, Prefix)
{
    read_cmd_line("-t 0 -v");
    ASSERT_EQ(3u, traced.size());
    for (const auto &line : traced) {
        const std::string head = "[main.cpp, read_cmd_line(), line ";
        ASSERT_EQ(head, line.substr(0, head.size())) << line;
        size_t close = line.find("] ", head.size());
        ASSERT_NE(std::string::npos, close) << line;
        std::string number = line.substr(head.size(), close - head.size());
        EXPECT_FALSE(number.empty()) << line;
        EXPECT_EQ(std::string::npos, number.find_first_not_of("0123456789"))
            << line;
    }
    Lines messages = cmd_line_messages();
    EXPECT_EQ(invalid(0), messages[0]);
    EXPECT_EQ(version_lines[0], messages[1]);
    EXPECT_EQ(version_lines[1], messages[2]);
}

// The scan really starts afresh on every call: a first call that stopped
// in the middle of a group ("x" of "-hex" is still unread, in a copy that is
// freed by then) must not leave the parser pointing into it.
TEST_F(CmdLineTest, FreshScan)
{
    read_cmd_line("-hex -t 40");
    read_cmd_line("-t 30");
    EXPECT_EQ(30000, timeout_msec);
    EXPECT_TRUE(same_lines(help_lines + Lines{ parse_error },
                           cmd_line_messages()));
}

// ---- the setup mode ---------------------------------------------------

// Whether a tail asks for the Timer Setup dialog alone: by the same scan
// as the options', silently, and without touching the period; read_cmd_line
// then passes the option over.
TEST_F(CmdLineTest, SetupMode)
{
    struct { const char *tail; int setup; bool posixly_correct; } cases[] = {
        { "", 0, false },
        { "-s", 1, false },
        { "--setup", 1, false },
        { "--se", 1, false },
        { "-hs", 1, false },
        { "-t 30 -s", 1, false },
        { "foo -s", 1, false },
        { "foo -s", 0, true },
        // The letter as the argument of -t is no option.
        { "-ts", 0, false },
        { "-t -s", 0, false },
        // Nothing after a parse error or "--" is seen.
        { "-x -s", 0, false },
        { "--setup=1", 0, false },
        { "-- -s", 0, false },
        // Only five tokens are taken.
        { "-t 1 -t 2 -t -s", 0, false },
        { "-S", 0, false },
    };
    for (const auto &c : cases) {
        set_posixly_correct(c.posixly_correct);
        traced.clear();
        EXPECT_EQ(c.setup, setup_mode_requested(c.tail)) << "[" << c.tail << "]";
        EXPECT_TRUE(same_lines({}, traced)) << "[" << c.tail << "]";
        EXPECT_EQ(20000, timeout_msec) << "[" << c.tail << "]";
    }
    set_posixly_correct(false);
    traced.clear();
    read_cmd_line("-s --setup");
    EXPECT_TRUE(same_lines({}, traced));
    EXPECT_EQ(20000, timeout_msec);
}

}  // namespace
