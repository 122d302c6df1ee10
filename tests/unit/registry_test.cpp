// The stored timeout setting against the real registry of the prefix the
// tests run in: what get_setup makes of each kind of stored data, and what
// save_setup leaves behind.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <string>
#include <vector>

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

// The key path as RegDeleteKeyA wants it: without the final backslash.
std::string key_path_bare()
{
    std::string path = reg_key_path;
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

// The company key above it, which save_setup creates along with it.
std::string parent_path()
{
    std::string path = key_path_bare();
    return path.substr(0, path.rfind('\\'));
}

bool key_exists(const std::string &path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

struct StoredValue {
    std::string name;
    DWORD type;
    Bytes data;
};

// What the program's key held before a test: whether it was there at all,
// and every value in it.
struct KeySnapshot {
    bool parent_existed = false;
    bool existed = false;
    std::vector<StoredValue> values;
};

int take_snapshot(KeySnapshot *snap)
{
    snap->parent_existed = key_exists(parent_path());
    HKEY key;
    LONG result = RegOpenKeyExA(HKEY_CURRENT_USER, reg_key_path, 0, KEY_READ,
                                &key);
    snap->existed = result == ERROR_SUCCESS;
    snap->values.clear();
    if (!snap->existed)
        return result == ERROR_FILE_NOT_FOUND;
    for (DWORD index = 0;; index++) {
        char name[256];
        DWORD name_size = sizeof name;
        BYTE data[4096];
        DWORD data_size = sizeof data;
        DWORD type;
        result = RegEnumValueA(key, index, name, &name_size, NULL, &type, data,
                               &data_size);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS) {
            RegCloseKey(key);
            return 0;
        }
        snap->values.push_back({ std::string(name, name_size), type,
                                 Bytes(data, data + data_size) });
    }
    RegCloseKey(key);
    return 1;
}

int delete_key(void)
{
    LONG result = RegDeleteKeyA(HKEY_CURRENT_USER, key_path_bare().c_str());
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

int open_created_key(HKEY *key)
{
    return RegCreateKeyExA(HKEY_CURRENT_USER, reg_key_path, 0, NULL, 0,
                           KEY_ALL_ACCESS, NULL, key, NULL) == ERROR_SUCCESS;
}

int restore_snapshot(const KeySnapshot &snap)
{
    if (!delete_key())
        return 0;
    if (!snap.existed) {
        if (snap.parent_existed)
            return 1;
        LONG result = RegDeleteKeyA(HKEY_CURRENT_USER, parent_path().c_str());
        return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
    }
    HKEY key;
    if (!open_created_key(&key))
        return 0;
    int ok = 1;
    for (const auto &v : snap.values)
        if (RegSetValueExA(key, v.name.c_str(), 0, v.type,
                           v.data.empty() ? NULL : v.data.data(),
                           (DWORD)v.data.size()) != ERROR_SUCCESS)
            ok = 0;
    RegCloseKey(key);
    return ok;
}

enum Stored { NO_KEY, NO_VALUE, DATA };

// Puts the key into one of the states get_setup can meet.
int arrange(Stored stored, DWORD type, const Bytes &data)
{
    if (stored == NO_KEY)
        return delete_key();
    HKEY key;
    if (!open_created_key(&key))
        return 0;
    LONG result = RegDeleteValueA(key, si_timeout.value_name);
    int ok = result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
    if (ok && stored == DATA)
        ok = RegSetValueExA(key, si_timeout.value_name, 0, type, data.data(),
                            (DWORD)data.size()) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// The stored Timeout value as the registry hands it back.
int read_stored(DWORD *type, Bytes *data)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, reg_key_path, 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return 0;
    BYTE buffer[64];
    DWORD size = sizeof buffer;
    LONG result = RegQueryValueExA(key, si_timeout.value_name, NULL, type,
                                   buffer, &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return 0;
    data->assign(buffer, buffer + size);
    return 1;
}

std::string hex(const Bytes &data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (BYTE b : data) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The tests share one registry with every other test case CTest runs at the
// same time in this prefix, so each holds a named mutex from before it
// looks at the key until it has put back what it found.
class RegistryTest : public ::testing::Test {
protected:
    HANDLE mutex = NULL;
    bool owned = false;
    bool snapped = false;
    KeySnapshot snapshot;

    void SetUp() override
    {
        mutex = CreateMutexA(NULL, FALSE, "wipeguard-registry-test");
        ASSERT_NE((HANDLE)NULL, mutex) << "error " << GetLastError();
        DWORD wait = WaitForSingleObject(mutex, 30000);
        ASSERT_TRUE(wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
            << "registry test mutex not obtained in 30 s: " << wait;
        owned = true;
        ASSERT_TRUE(take_snapshot(&snapshot)) << "cannot read the key";
        snapped = true;
        start_trace_recording();
        si_timeout.cur_setting = 20;
        timeout_msec = 20000;
    }

    void TearDown() override
    {
        stop_trace_recording();
        if (snapped) {
            EXPECT_TRUE(restore_snapshot(snapshot)) << "key not restored";
        }
        if (owned)
            ReleaseMutex(mutex);
        if (mutex)
            CloseHandle(mutex);
    }
};

std::string refused(long long value)
{
    return "registry value Timeout = " + std::to_string(value) +
           " is not a timeout the timer can run";
}

std::string accepted(int value)
{
    return "registry read: si_timeout->cur_setting = " + std::to_string(value);
}

struct GetSetupCase {
    const char *what;
    Stored stored;
    DWORD type;
    Bytes data;
    int result;       // of get_setup
    int cur_setting;  // afterwards; it starts at 20
    Lines messages;
};

std::vector<GetSetupCase> get_setup_cases()
{
    const int limit = timer_limit_secs();
    return {
        { "no key", NO_KEY, 0, {}, 0, 20, { "RegOpenKeyEx error 2" } },
        { "key without value", NO_VALUE, 0, {}, 0, 20,
          { "RegQueryValueEx error 2" } },
        { "REG_DWORD 45", DATA, REG_DWORD, dword_bytes(45), 1, 45,
          { accepted(45) } },
        { "REG_DWORD at the timer's limit", DATA, REG_DWORD,
          dword_bytes(limit), 1, limit, { accepted(limit) } },
        // The type is not looked at: up to four bytes of anything are the
        // little-endian number they spell.
        { "REG_BINARY 1E 00", DATA, REG_BINARY, { 0x1E, 0x00 }, 1, 30,
          { accepted(30) } },
        { "REG_BINARY 2A 00 00 00", DATA, REG_BINARY, { 0x2A, 0, 0, 0 }, 1, 42,
          { accepted(42) } },
        { "REG_BINARY 00 00 01 00", DATA, REG_BINARY, { 0, 0, 0x01, 0 }, 0, 20,
          { refused(65536) } },
        { "REG_BINARY five bytes", DATA, REG_BINARY, { 0x1E, 0, 0, 0, 0 }, 0,
          20, { "RegQueryValueEx error 234" } },
        // Values the timer cannot run leave the setting at 20.
        { "REG_DWORD 0", DATA, REG_DWORD, dword_bytes(0), 0, 20,
          { refused(0) } },
        { "REG_DWORD FFFFFFFF", DATA, REG_DWORD, dword_bytes(0xFFFFFFFF), 0, 20,
          { refused(-1) } },
        { "REG_DWORD 2147484", DATA, REG_DWORD, dword_bytes(2147484), 0, 20,
          { refused(2147484) } },
        { "REG_DWORD just above the timer's limit", DATA, REG_DWORD,
          dword_bytes(limit + 1), 0, 20, { refused(limit + 1) } },
    };
}

// get_setup takes only a stored timeout that the timer can run.
TEST_F(RegistryTest, GetSetupRange)
{
    ASSERT_GT(timer_limit_secs(), 0) << "timeGetDevCaps gave no maximum period";
    for (const auto &c : get_setup_cases()) {
        ASSERT_TRUE(arrange(c.stored, c.type, c.data)) << c.what;
        traced.clear();
        si_timeout.cur_setting = 20;
        timeout_msec = 20000;

        EXPECT_EQ(c.result, get_setup()) << c.what;
        EXPECT_EQ(c.cur_setting, si_timeout.cur_setting) << c.what;
        // Deriving the run's timeout is left to the caller.
        EXPECT_EQ(20000, timeout_msec) << c.what;
        EXPECT_TRUE(same_lines(c.messages,
                               messages_of(traced, "registry.cpp", "get_setup")))
            << c.what;
    }
}

// Every change of the setting times this run by it at once, whatever period
// the run had: the built-in one, one the command line gave, or one an
// earlier change left.  And the new setting is what the next save stores.
TEST_F(RegistryTest, SettingChange)
{
    struct { int msec_before; int secs; int msec_after; } cases[] = {
        { 20000, 45, 45000 },
        { 5000,  20, 20000 },   // a period from -t gives way to the setting
        { 65000, 1,  1000 },
        { 1000,  65, 65000 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.msec_before << " ms, then " << c.secs << " s");
        timeout_msec = c.msec_before;
        set_timeout_setting(c.secs);
        EXPECT_EQ(c.secs, si_timeout.cur_setting);
        EXPECT_EQ(c.msec_after, timeout_msec);

        ASSERT_EQ(1, save_setup());
        si_timeout.cur_setting = 20;
        ASSERT_EQ(1, get_setup());
        EXPECT_EQ(c.secs, si_timeout.cur_setting);
    }
}

// get_setup's lines carry the registry module's prefix.
TEST_F(RegistryTest, GetSetupPrefix)
{
    ASSERT_TRUE(arrange(DATA, REG_DWORD, dword_bytes(45)));
    ASSERT_EQ(1, get_setup());
    ASSERT_EQ(1u, traced.size());
    const std::string head = "[registry.cpp, get_setup(), line ";
    EXPECT_EQ(head, traced[0].substr(0, head.size())) << traced[0];
    EXPECT_EQ(accepted(45), message_of(traced[0], "registry.cpp", "get_setup"))
        << traced[0];
}

struct SaveSetupCase {
    const char *what;
    Stored stored;
    DWORD type;
    Bytes data;
    DWORD saved;  // the REG_DWORD that get_setup then save_setup leave
};

// What a run leaves behind: start-up's read, then the save at close.
TEST_F(RegistryTest, SaveAfterGet)
{
    const DWORD limit = (DWORD)timer_limit_secs();
    ASSERT_GT(limit, 0u);
    const SaveSetupCase cases[] = {
        { "no key", NO_KEY, 0, {}, 20 },
        { "key without value", NO_VALUE, 0, {}, 20 },
        { "REG_DWORD 45", DATA, REG_DWORD, dword_bytes(45), 45 },
        { "REG_BINARY 2A 00 00 00", DATA, REG_BINARY, { 0x2A, 0, 0, 0 }, 42 },
        { "REG_BINARY 1E 00", DATA, REG_BINARY, { 0x1E, 0 }, 30 },
        { "REG_BINARY five bytes", DATA, REG_BINARY, { 1, 2, 3, 4, 5 }, 20 },
        { "REG_DWORD just above the limit", DATA, REG_DWORD,
          dword_bytes(limit + 1), 20 },
        { "REG_DWORD FFFFFFFF", DATA, REG_DWORD, dword_bytes(0xFFFFFFFF), 20 },
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(arrange(c.stored, c.type, c.data)) << c.what;
        si_timeout.cur_setting = 20;
        get_setup();
        traced.clear();

        EXPECT_EQ(1, save_setup()) << c.what;
        EXPECT_TRUE(same_lines({}, messages_of(traced, "registry.cpp", "save_setup")))
            << c.what;
        DWORD type = 0;
        Bytes data;
        ASSERT_TRUE(read_stored(&type, &data)) << c.what << ": nothing stored";
        EXPECT_EQ((DWORD)REG_DWORD, type) << c.what;
        EXPECT_EQ(hex(dword_bytes(c.saved)), hex(data)) << c.what;
    }
}

// What save_setup writes, the next start reads back.
TEST_F(RegistryTest, ReadBack)
{
    ASSERT_TRUE(arrange(NO_KEY, 0, {}));
    si_timeout.cur_setting = 45;
    ASSERT_EQ(1, save_setup());

    si_timeout.cur_setting = 20;
    EXPECT_EQ(1, get_setup());
    EXPECT_EQ(45, si_timeout.cur_setting);
}

}  // namespace
