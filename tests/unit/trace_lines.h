// Trace lines as the unit tests compare them: one assertion helper that
// prints both sequences, and the prefix without its line number.
#ifndef WIPEGUARD_TESTS_TRACE_LINES_H
#define WIPEGUARD_TESTS_TRACE_LINES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

typedef std::vector<std::string> Lines;

// Two sequences of trace lines; when they differ, both are printed in full,
// one a line, so the first divergence is plain.  An assertion result, so
// that a failure names the caller's line.
inline ::testing::AssertionResult same_lines(const Lines &expected,
                                             const Lines &actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    std::string text = "\n  expected:\n";
    for (const auto &line : expected)
        text += "    \"" + line + "\"\n";
    text += "  actual:\n";
    for (const auto &line : actual)
        text += "    \"" + line + "\"\n";
    return ::testing::AssertionFailure() << text;
}

// "[main.cpp, f(), line 12] text" becomes "f: text": the line number moves
// with every edit of the source, the rest is fixed.  A line of another form
// (another file included) is kept whole, so that a comparison shows it as
// it is.
inline std::string without_line_number(const std::string &line,
                                       const std::string &file = "main.cpp")
{
    const std::string head = "[" + file + ", ";
    const std::string middle = "(), line ";
    size_t function_end = line.find(middle);
    size_t prefix_end = line.find("] ");
    if (line.compare(0, head.size(), head) != 0 ||
        function_end == std::string::npos || prefix_end == std::string::npos ||
        prefix_end <= function_end + middle.size())
        return line;
    std::string digits = line.substr(function_end + middle.size(),
                                     prefix_end - function_end - middle.size());
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return line;
    return line.substr(head.size(), function_end - head.size()) + ": " +
           line.substr(prefix_end + 2);
}

#endif
