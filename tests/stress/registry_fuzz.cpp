/*
 * Registry fuzz: the stored Timeout value as every value type with 0 to 16
 * bytes of data, and the boundary numbers as four-byte data of every type,
 * each read by get_setup and written back by save_setup in-process, from
 * the state of a fresh start, in the current user's registry of this Wine
 * prefix.
 *
 *   registry_fuzz [--seed S]
 *
 * Each case is checked against what the registry itself holds (read back
 * with a buffer large enough for any of them): data longer than four bytes
 * fails the read with ERROR_MORE_DATA; shorter data replaces the low bytes
 * of 20; a value the timer cannot run is refused with its line; the
 * resulting timeout is one the timer runs; and the value after the close is
 * a REG_DWORD holding the setting.  Prints figures, then "size: ..." and
 * "lost: ..." lines for the stress table; exits 1 when anything was lost.
 */
#include <windows.h>
#include <mmsystem.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "registry.h"
#include "timeout.h"
#include "trace.h"
#include "stress_random.h"

#define MAX_DATA 16
#define PATTERNS 6

static unsigned seed;
static unsigned max_period_ms;

struct TypeName {
    DWORD type;
    const char *name;
};

static const TypeName types[] = {
    { REG_NONE, "REG_NONE" },
    { REG_SZ, "REG_SZ" },
    { REG_EXPAND_SZ, "REG_EXPAND_SZ" },
    { REG_BINARY, "REG_BINARY" },
    { REG_DWORD, "REG_DWORD" },
    { REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN" },
    { REG_LINK, "REG_LINK" },
    { REG_MULTI_SZ, "REG_MULTI_SZ" },
    { REG_QWORD, "REG_QWORD" },
    { 0x7F3A, "type 0x7F3A" },
};
#define TYPES (sizeof types / sizeof types[0])

static const DWORD boundaries[] = {
    0, 1, 2147483, 2147484, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 65, 66,
};
#define BOUNDARIES (sizeof boundaries / sizeof boundaries[0])

/* ---- what the program traced ---- */

static std::vector<std::string> traced;

static void record(const char *line) { traced.push_back(line); }

/* "[registry.cpp, get_setup(), line 12] text" becomes "get_setup: text"; a
 * line of another form stays whole, so that it shows as a mismatch. */
static std::string without_line_number(const std::string &line)
{
    static const std::string head = "[registry.cpp, ";
    size_t f = line.find("(), line ");
    size_t p = line.find("] ");
    if (line.compare(0, head.size(), head) != 0 || f == std::string::npos ||
        p == std::string::npos || p < f)
        return line;
    return line.substr(head.size(), f - head.size()) + ": " + line.substr(p + 2);
}

/* ---- the registry as it is ---- */

static HKEY open_settings(void)
{
    HKEY key = NULL;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, reg_key_path, 0, NULL, 0,
                        KEY_ALL_ACCESS, NULL, &key, NULL) != ERROR_SUCCESS)
        return NULL;
    return key;
}

static int store(DWORD type, const BYTE *data, DWORD len)
{
    HKEY key = open_settings();
    if (!key)
        return 0;
    LONG rc = RegSetValueExA(key, si_timeout.value_name, 0, type,
                             len ? data : NULL, len);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

/* The value as the registry answers an ANSI query with room to spare. */
static int fetch(DWORD *type, BYTE *data, DWORD *len)
{
    HKEY key = open_settings();
    if (!key)
        return 0;
    *len = 256;
    LONG rc = RegQueryValueExA(key, si_timeout.value_name, NULL, type, data, len);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

/* ---- one case ---- */

static long cases, failures;
static long taken, refused, too_long;

static void fail(const std::string &what, const std::string &expected,
                 const std::string &actual)
{
    failures++;
    if (failures <= 30)
        printf("  %s:\n    expected %s\n    actual   %s\n", what.c_str(),
               expected.c_str(), actual.c_str());
}

static std::string hex(const BYTE *data, DWORD len)
{
    std::string s;
    char b[4];
    for (DWORD i = 0; i < len; i++) {
        snprintf(b, sizeof b, "%02x", data[i]);
        s += b;
    }
    return s.empty() ? "(none)" : s;
}

static std::string join(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += (s.empty() ? "\"" : " | \"") + l + "\"";
    return s.empty() ? "(no lines)" : s;
}

static void run_case(const TypeName &t, const BYTE *data, DWORD len)
{
    char name[96];
    snprintf(name, sizeof name, "%s, %lu bytes %s", t.name, len,
             hex(data, len).c_str());
    if (!store(t.type, data, len)) {
        fail(name, "the value stored", "RegSetValueEx failed");
        return;
    }
    cases++;
    DWORD held_type, held_len;
    BYTE held[256];
    if (!fetch(&held_type, held, &held_len)) {
        fail(name, "the value read back", "RegQueryValueEx failed");
        return;
    }

    /* What get_setup must make of it. */
    std::vector<std::string> want_lines;
    int want_result, want_setting = 20;
    char line[128];
    if (held_len > 4) {
        want_result = 0;
        too_long++;
        snprintf(line, sizeof line, "get_setup: RegQueryValueEx error %d",
                 (int)ERROR_MORE_DATA);
    } else {
        int value = 20;
        memcpy(&value, held, held_len);
        if (timeout_secs_valid(value, max_period_ms)) {
            want_result = 1;
            want_setting = value;
            taken++;
            snprintf(line, sizeof line,
                     "get_setup: registry read: si_timeout->cur_setting = %d",
                     value);
        } else {
            want_result = 0;
            refused++;
            snprintf(line, sizeof line,
                     "get_setup: registry value Timeout = %d is not a timeout "
                     "the timer can run", value);
        }
    }
    want_lines.push_back(line);

    /* A fresh start: the built-in setting, then start-up's rule. */
    si_timeout.cur_setting = 20;
    timeout_msec = 20000;
    traced.clear();
    int result = get_setup();
    if (result)
        set_timeout_setting(si_timeout.cur_setting);
    std::vector<std::string> got_lines;
    for (const std::string &l : traced)
        got_lines.push_back(without_line_number(l));

    std::string held_text = std::string("held as type ") +
                            std::to_string(held_type) + ", " +
                            hex(held, held_len);
    if (result != want_result)
        fail(std::string(name) + " (" + held_text + "): get_setup",
             std::to_string(want_result), std::to_string(result));
    if (si_timeout.cur_setting != want_setting)
        fail(std::string(name) + " (" + held_text + "): cur_setting",
             std::to_string(want_setting), std::to_string(si_timeout.cur_setting));
    if (got_lines != want_lines)
        fail(std::string(name) + ": trace", join(want_lines), join(got_lines));
    if (timeout_msec % 1000 != 0 ||
        !timeout_secs_valid(timeout_msec / 1000, max_period_ms))
        fail(std::string(name) + ": timeout_msec", "one the timer runs",
             std::to_string(timeout_msec));

    /* The close writes the setting back. */
    traced.clear();
    if (!save_setup())
        fail(std::string(name) + ": save_setup", "1", "0");
    if (!traced.empty())
        fail(std::string(name) + ": save_setup's trace", "(no lines)",
             join(traced));
    DWORD after_type, after_len;
    BYTE after[256];
    if (!fetch(&after_type, after, &after_len)) {
        fail(std::string(name) + ": the value after the close", "present",
             "absent");
        return;
    }
    int after_value = 0;
    memcpy(&after_value, after, after_len < 4 ? after_len : 4);
    if (after_type != REG_DWORD || after_len != 4 ||
        after_value != si_timeout.cur_setting ||
        !timeout_secs_valid(after_value, max_period_ms))
        fail(std::string(name) + ": the value after the close",
             "REG_DWORD " + hex((const BYTE *)&si_timeout.cur_setting, 4),
             "type " + std::to_string(after_type) + ", " +
                 hex(after, after_len));
}

/* The two absent cases: no key, and a key without the value. */
static void run_absent_case(int whole_key)
{
    const char *name = whole_key ? "no key" : "no value";
    HKEY key = open_settings();
    if (key) {
        RegDeleteValueA(key, si_timeout.value_name);
        RegCloseKey(key);
    }
    if (whole_key)
        RegDeleteKeyA(HKEY_CURRENT_USER, reg_key_path);
    cases++;
    si_timeout.cur_setting = 20;
    timeout_msec = 20000;
    traced.clear();
    int result = get_setup();
    std::vector<std::string> want = {
        whole_key ? "get_setup: RegOpenKeyEx error 2"
                  : "get_setup: RegQueryValueEx error 2" };
    std::vector<std::string> got;
    for (const std::string &l : traced)
        got.push_back(without_line_number(l));
    if (result != 0 || si_timeout.cur_setting != 20 || timeout_msec != 20000)
        fail(std::string(name) + ": get_setup, cur_setting, timeout_msec",
             "0, 20, 20000",
             std::to_string(result) + ", " +
                 std::to_string(si_timeout.cur_setting) + ", " +
                 std::to_string(timeout_msec));
    if (got != want)
        fail(std::string(name) + ": trace", join(want), join(got));
    save_setup();
    DWORD type, len;
    BYTE data[256];
    if (!fetch(&type, data, &len) || type != REG_DWORD || len != 4 ||
        memcmp(data, "\x14\0\0\0", 4) != 0)
        fail(std::string(name) + ": the value after the close",
             "REG_DWORD 14000000", "something else");
}


/* Data pattern p of len bytes: zeros, all ones, counting up, then random. */
static void fill(BYTE *data, DWORD len, int p)
{
    for (DWORD i = 0; i < len; i++)
        data[i] = p == 0 ? 0 : p == 1 ? 0xFF : p == 2 ? (BYTE)(i + 1)
                                              : (BYTE)next_random();
}

int main(int argc, char **argv)
{
    seed = argc == 3 && !strcmp(argv[1], "--seed")
               ? (unsigned)strtoul(argv[2], NULL, 0) | 1u
               : (unsigned)GetTickCount() | 1u;
    if (argc != 1 && argc != 3) {
        fprintf(stderr, "usage: registry_fuzz [--seed S]\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) {
        printf("registry_fuzz: timeGetDevCaps failed\n");
        return 1;
    }
    max_period_ms = caps.wPeriodMax;
    rng_state = seed;
    printf("registry fuzz: seed %u, %u types x 0..%d bytes x %d patterns, "
           "%u boundary numbers; timer accepts 1..%u s\n", seed,
           (unsigned)TYPES, MAX_DATA, PATTERNS, (unsigned)BOUNDARIES,
           max_period_ms / 1000);

    trace_observer = record;
    ULONGLONG t0 = GetTickCount64();
    BYTE data[MAX_DATA];
    for (const TypeName &t : types) {
        for (DWORD len = 0; len <= MAX_DATA; len++)
            for (int p = 0; p < PATTERNS; p++) {
                fill(data, len, p);
                run_case(t, data, len);
            }
        for (DWORD b : boundaries)
            run_case(t, (const BYTE *)&b, 4);
    }
    run_absent_case(0);
    run_absent_case(1);
    trace_observer = NULL;

    printf("cases: %ld in %.1f s: %ld taken, %ld refused, %ld too long, "
           "2 absent\n", cases, (double)(GetTickCount64() - t0) / 1000.0,
           taken, refused, too_long);
    printf("size: %ld stored values (%u types, 0-%d bytes, boundaries)\n",
           cases, (unsigned)TYPES, MAX_DATA);
    if (!failures) {
        printf("lost: nothing\n");
        return 0;
    }
    printf("lost: %ld mismatch(es)\n", failures);
    return 1;
}
