// How the trace reader turns a copied string into its line: UTF-16 strings
// into the ANSI code page, with a note when they cannot be shown whole, and
// control characters escaped so that one string stays one line.

#include "debug_loop.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char lost_1252[] =
    "trace_reader: the line above lost characters: it came as UTF-16 and code page 1252 "
    "cannot show them all";

struct Utf16Case {
    const wchar_t *text;
    UINT code_page;
    const char *line;   // NULL: not checked (what a lossy conversion shows)
    const char *note;   // "" when the string converts whole
};

const Utf16Case utf16_cases[] = {
    {L"plain", 1252, "plain", ""},
    {L"caf\x00e9", 1252, "caf\xe9", ""},
    {L"", 1252, "", ""},
    // Not in the code page: without the note a "?" would look like the text.
    {L"\x4e2d", 1252, "?", lost_1252},
    // A best fit would quietly make it an "A".
    {L"\x0100", 1252, "?", lost_1252},
    // A lone surrogate is no character at all.
    {L"a\xd800z", 1252, "a?z", lost_1252},
    {L"\x4e2d", CP_UTF8, "\xe4\xb8\xad", ""},
    {L"a\xd800z", CP_UTF8, NULL,
     "trace_reader: the line above lost characters: it came as UTF-16 and code page 65001 "
     "cannot show them all"},
};

// UTF-16 strings convert, or say so on a line of their own.
TEST(ReaderText, Utf16)
{
    for (const Utf16Case &c : utf16_cases) {
        SCOPED_TRACE(testing::Message() << "code page " << c.code_page << ", case " << (&c - utf16_cases));
        size_t n = wcslen(c.text);
        char out[64], note[192];
        size_t got = utf16_line((const WCHAR *)c.text, n, c.code_page, out, sizeof out, note,
                                sizeof note);
        if (c.line != NULL) {
            EXPECT_EQ(std::string(c.line), std::string(out, got));
        }
        EXPECT_STREQ(c.note, note);
    }
}

// A string that does not convert at all is shown by its note.
TEST(ReaderText, Unconvertible)
{
    // No such code page: the conversion fails outright.
    char out[64], note[192];
    size_t got = utf16_line((const WCHAR *)L"text", 4, 12345, out, sizeof out, note, sizeof note);
    EXPECT_EQ(0u, got);
    EXPECT_EQ(0u, std::string(note).find(
                      "trace_reader: a UTF-16 string of 4 units did not convert to code page "
                      "12345 (error "))
        << note;
}

// Control characters other than tab are escaped.
TEST(ReaderText, ControlCharacters)
{
    const struct {
        const char *text;
        const char *line;
    } cases[] = {
        {"a\tb", "a\tb"},
        {"a\r\nb", "a\\x0D\\x0Ab"},
        {"\x01\x1f \x7f\xe9", "\\x01\\x1F \x7f\xe9"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[64];
        size_t got = escape_line(c.text, strlen(c.text), out);
        EXPECT_EQ(std::string(c.line), std::string(out, got)) << "from " << c.text;
    }
}

} // namespace
