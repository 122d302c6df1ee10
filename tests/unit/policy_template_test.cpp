// The Group Policy template against what the program reads: the policy's
// key, its value's name and type, and its range, which must be exactly the
// periods the program takes on Windows, whose multimedia timer reports the
// longest delay the program allows.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "registry.h"
#include "timeout.h"

namespace {

// Where the build says the template is, as a path of this (Wine) machine.
std::string template_text()
{
    std::string text;
    FILE *f = fopen(WG_POLICY_TEMPLATE, "rb");
    if (!f)
        return text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, got);
    fclose(f);
    return text;
}

// The value of attribute name="..." in the first element that starts with
// head, or "(none)".
std::string attribute(const std::string &text, const std::string &head,
                      const std::string &name)
{
    size_t at = text.find(head);
    if (at == std::string::npos)
        return "(none)";
    size_t end = text.find('>', at);
    std::string element = text.substr(at, end - at);
    size_t start = element.find(" " + name + "=\"");
    if (start == std::string::npos)
        return "(none)";
    start += name.size() + 3;
    return element.substr(start, element.find('"', start) - start);
}

// What the Windows multimedia timer reports as its longest delay.
const unsigned WINDOWS_TIMER_MAX_MS = 1000000;

TEST(PolicyTemplate, MatchesTheProgram)
{
    std::string text = template_text();
    ASSERT_FALSE(text.empty()) << "cannot read " << WG_POLICY_TEMPLATE;

    EXPECT_EQ(std::string(policy_key_path), attribute(text, "<policy ", "key"));
    EXPECT_EQ(std::string(si_timeout.value_name),
              attribute(text, "<decimal ", "valueName"));
    // A decimal element writes a REG_DWORD unless it is stored as text.
    EXPECT_EQ("(none)", attribute(text, "<decimal ", "storeAsText"));

    // The range is every period the program takes there, and nothing more.
    unsigned bound = timeout_period_bound(WINDOWS_TIMER_MAX_MS);
    int low = atoi(attribute(text, "<decimal ", "minValue").c_str());
    int high = atoi(attribute(text, "<decimal ", "maxValue").c_str());
    EXPECT_TRUE(timeout_secs_valid(low, bound)) << low;
    EXPECT_FALSE(timeout_secs_valid(low - 1, bound)) << low - 1;
    EXPECT_TRUE(timeout_secs_valid(high, bound)) << high;
    EXPECT_FALSE(timeout_secs_valid(high + 1, bound)) << high + 1;
}

}  // namespace
