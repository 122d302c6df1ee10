// Where the period of a run comes from, against the real registry of the
// prefix: the user's stored setting, the administrator's policy for the user
// and for the machine, and -t on top; the period in force, the trace the
// start-up writes, and what the run's close leaves stored.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "main.h"
#include "registry.h"
#include "timeout.h"
#include "trace.h"
#include "unit_support.h"

namespace {

typedef std::vector<BYTE> Bytes;

Bytes dword_bytes(DWORD value)
{
    return { (BYTE)value, (BYTE)(value >> 8), (BYTE)(value >> 16),
             (BYTE)(value >> 24) };
}

// The user's setting key, without the final backslash.
std::string setting_key()
{
    std::string path = reg_key_path;
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

// One place a period can be stored: absent, or a value of a type and bytes.
struct Value {
    bool present;
    DWORD type;
    Bytes data;
};

const Value none = { false, 0, {} };

Value dword(DWORD secs) { return { true, REG_DWORD, dword_bytes(secs) }; }

// Deletes the key (and its maker's key when nothing else is in it) when the
// value is absent, otherwise stores the value as given.  view is the
// registry view Group Policy writes the policy keys in.
int put(HKEY root, const std::string &path, REGSAM view, const Value &value)
{
    if (!value.present) {
        LONG result = RegDeleteKeyExA(root, path.c_str(), view, 0);
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
            return 0;
        RegDeleteKeyExA(root, path.substr(0, path.rfind('\\')).c_str(), view, 0);
        return 1;
    }
    HKEY key;
    if (RegCreateKeyExA(root, path.c_str(), 0, NULL, 0, KEY_SET_VALUE | view,
                        NULL, &key, NULL) != ERROR_SUCCESS)
        return 0;
    LONG result = RegSetValueExA(key, si_timeout.value_name, 0, value.type,
                                 value.data.data(), (DWORD)value.data.size());
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// The user's stored Timeout, or absent.
Value stored_setting()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, reg_key_path, 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return none;
    BYTE buffer[64];
    DWORD size = sizeof buffer, type = 0;
    LONG result = RegQueryValueExA(key, si_timeout.value_name, NULL, &type,
                                   buffer, &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return none;
    return { true, type, Bytes(buffer, buffer + size) };
}

std::string describe(const Value &v)
{
    if (!v.present)
        return "absent";
    std::string text = "type " + std::to_string(v.type) + ":";
    for (BYTE b : v.data)
        text += " " + std::to_string(b);
    return text;
}

// Holds the registry test's mutex (every test that writes these keys takes
// it), and puts the user's key back as it found it; the policy keys are
// gone afterwards, as in a prefix that never had them.
class PeriodSourcesTest : public ::testing::Test {
protected:
    HANDLE mutex = NULL;
    bool owned = false;
    Value user_before = none;

    void SetUp() override
    {
        mutex = CreateMutexA(NULL, FALSE, "wipeguard-registry-test");
        ASSERT_NE((HANDLE)NULL, mutex) << "error " << GetLastError();
        DWORD wait = WaitForSingleObject(mutex, 30000);
        ASSERT_TRUE(wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED);
        owned = true;
        user_before = stored_setting();
        start_trace_recording();
    }

    void TearDown() override
    {
        stop_trace_recording();
        if (owned) {
            EXPECT_TRUE(put(HKEY_LOCAL_MACHINE, policy_key_path, KEY_WOW64_64KEY, none));
            EXPECT_TRUE(put(HKEY_CURRENT_USER, policy_key_path, KEY_WOW64_64KEY, none));
            EXPECT_TRUE(put(HKEY_CURRENT_USER, setting_key(), 0, user_before));
            ReleaseMutex(mutex);
        }
        if (mutex)
            CloseHandle(mutex);
        policy_timeout_secs = 0;
        si_timeout.cur_setting = 20;
        timeout_msec = 20000;
    }
};

// A trace line as "file function: text", the line number left out.
std::string brief(const std::string &line)
{
    TraceLine parts;
    if (!split_trace_line(line, &parts))
        return line;
    return parts.file + " " + parts.function + ": " + parts.text;
}

std::string policy_line(const char *root, const std::string &text)
{
    return std::string("registry.cpp read_policy: policy under ") + root +
           ": " + text;
}

std::string in_force(const char *root, int secs)
{
    return std::string("registry.cpp get_policy_timeout: policy under ") +
           root + ": timeout " + std::to_string(secs) +
           " s, set by the administrator";
}

const char HKLM_NAME[] = "HKEY_LOCAL_MACHINE";
const char HKCU_NAME[] = "HKEY_CURRENT_USER";

struct PeriodCase {
    const char *what;
    int user;                 // the user's stored REG_DWORD; 0: no key
    Value user_policy, machine_policy;
    const char *tail;         // the command line
    int msec;                 // the period in force
    Value stored_after;       // once the run's close has saved
    Lines policy_lines;       // what the reading of the policies traces
};

std::vector<PeriodCase> period_cases()
{
    const int limit = timer_limit_secs();
    const Value text_30 = { true, REG_SZ, { '3', '0', 0 } };
    const Value binary_30 = { true, REG_BINARY, dword_bytes(30) };
    const Value qword_30 = { true, REG_QWORD, { 30, 0, 0, 0, 0, 0, 0, 0 } };
    const Value two_bytes = { true, REG_DWORD, { 30, 0 } };
    return {
        { "nothing stored", 0, none, none, "", 20000, dword(20), {} },
        { "the user's value", 45, none, none, "", 45000, dword(45), {} },
        { "the user's policy", 45, dword(30), none, "", 30000, dword(45),
          { in_force(HKCU_NAME, 30) } },
        { "the machine's policy", 45, none, dword(30), "", 30000, dword(45),
          { in_force(HKLM_NAME, 30) } },
        { "both policies: the machine's wins", 45, dword(40), dword(30), "",
          30000, dword(45), { in_force(HKLM_NAME, 30) } },
        { "a policy and no stored value: nothing is written", 0, none,
          dword(30), "", 30000, none, { in_force(HKLM_NAME, 30) } },
        { "a policy at the timer's limit", 45, none, dword(limit), "",
          limit * 1000, dword(45), { in_force(HKLM_NAME, limit) } },
        // Only a REG_DWORD is a period of the administrator's.
        { "the machine's policy as text", 45, none, text_30, "", 45000,
          dword(45),
          { policy_line(HKLM_NAME, "Timeout of type 1 is not a REG_DWORD, ignored") } },
        { "the machine's policy as four binary bytes", 45, none, binary_30, "",
          45000, dword(45),
          { policy_line(HKLM_NAME, "Timeout of type 3 is not a REG_DWORD, ignored") } },
        { "the machine's policy as a REG_QWORD", 45, none, qword_30, "", 45000,
          dword(45),
          { policy_line(HKLM_NAME, "Timeout of type 11 is not a REG_DWORD, ignored") } },
        { "the user's policy of two bytes", 45, two_bytes, none, "", 45000,
          dword(45),
          { policy_line(HKCU_NAME, "Timeout of type 4 is not a REG_DWORD, ignored") } },
        // A policy the timer cannot run is passed over; the next one counts.
        { "the machine's policy 0, the user's 40", 45, dword(40), dword(0), "",
          40000, dword(45),
          { policy_line(HKLM_NAME, "Timeout = 0 is not a timeout the timer can run, ignored"),
            in_force(HKCU_NAME, 40) } },
        { "the machine's policy past the limit", 45, none, dword(limit + 1), "",
          45000, dword(45),
          { policy_line(HKLM_NAME, "Timeout = " + std::to_string(limit + 1) +
                                       " is not a timeout the timer can run, ignored") } },
        { "the user's policy FFFFFFFF", 0, dword(0xFFFFFFFF), none, "", 20000,
          dword(20),
          { policy_line(HKCU_NAME, "Timeout = -1 is not a timeout the timer can run, ignored") } },
        // -t sets one run on top of whatever is in force, shorter or longer.
        { "-t under the machine's policy, shorter", 45, none, dword(30),
          "-t 10", 10000, dword(45), { in_force(HKLM_NAME, 30) } },
        { "-t under the user's policy, longer", 45, dword(30), none, "-t 50",
          50000, dword(45), { in_force(HKCU_NAME, 30) } },
        { "-t over the user's value", 45, none, none, "-t 10", 10000,
          dword(45), {} },
    };
}

// The period in force, the start-up's trace and what a run's close leaves
// stored, for each combination of sources.
TEST_F(PeriodSourcesTest, Table)
{
    ASSERT_GT(timer_limit_secs(), 60) << "the table's values need a 60 s timer";
    for (const auto &c : period_cases()) {
        ASSERT_TRUE(put(HKEY_CURRENT_USER, setting_key(), 0,
                        c.user ? dword(c.user) : none)) << c.what;
        ASSERT_TRUE(put(HKEY_CURRENT_USER, policy_key_path, KEY_WOW64_64KEY,
                        c.user_policy)) << c.what;
        ASSERT_TRUE(put(HKEY_LOCAL_MACHINE, policy_key_path, KEY_WOW64_64KEY,
                        c.machine_policy)) << c.what;
        policy_timeout_secs = 0;
        si_timeout.cur_setting = 20;
        timeout_msec = 20000;
        traced.clear();

        load_run_period(c.tail, "WinMain");
        EXPECT_EQ(c.msec, timeout_msec) << c.what;

        // The policy lines come between the stored setting's and the
        // period's; without a policy nothing comes there.
        Lines expected;
        expected.push_back(c.user ? "registry.cpp get_setup: registry read: "
                                    "si_timeout->cur_setting = " +
                                        std::to_string(c.user)
                                  : "registry.cpp get_setup: RegOpenKeyEx error 2");
        if (!c.user)
            expected.push_back("main.cpp WinMain: get setup failed");
        expected.insert(expected.end(), c.policy_lines.begin(), c.policy_lines.end());
        expected.push_back("main.cpp WinMain: timeout in msec = " +
                           std::to_string(c.msec));
        Lines got;
        for (const auto &line : traced)
            got.push_back(brief(line));
        EXPECT_TRUE(same_lines(expected, got)) << c.what;

        // A command or the dialog changing the setting changes nothing
        // while the administrator's period is in force; the close then
        // stores what the table says.
        int setting = si_timeout.cur_setting;
        set_timeout_setting(setting + 7);
        if (policy_timeout_secs) {
            EXPECT_EQ(c.msec, timeout_msec) << c.what;
            EXPECT_EQ(setting, si_timeout.cur_setting) << c.what;
        } else {
            set_timeout_setting(setting);
        }
        save_setup();
        Value after = stored_setting();
        EXPECT_EQ(describe(c.stored_after), describe(after)) << c.what;
    }
}

}  // namespace
