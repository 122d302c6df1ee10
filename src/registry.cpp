#include "registry.h"

#include <windows.h>

#include "timeout.h"
#include "trace.h"

SetupItem si_timeout = { "Timeout", 20, 20 };
const char reg_key_path[] = "Software\\Talvero, Inc.\\Glintor Utility\\";

int get_setup(void)
{
    HKEY key;
    LONG result = RegOpenKeyExA(HKEY_CURRENT_USER, reg_key_path, 0, KEY_READ,
                                &key);
    if (result != ERROR_SUCCESS) {
        TRACE("RegOpenKeyEx error %d", (int)result);
        return 0;
    }

    /* Data shorter than four bytes replaces only the low-order bytes, so
     * the read starts from the value held now.  It goes to a copy first:
     * a value the timer cannot run must leave the setting as it was. */
    int value = si_timeout.cur_setting;
    DWORD type;
    DWORD size = sizeof value;
    result = RegQueryValueExA(key, si_timeout.value_name, NULL, &type,
                              (BYTE *)&value, &size);
    if (result != ERROR_SUCCESS) {
        RegCloseKey(key);
        TRACE("RegQueryValueEx error %d", (int)result);
        return 0;
    }
    if (!timeout_secs_runnable(value)) {
        RegCloseKey(key);
        TRACE("registry value %s = %d is not a timeout the timer can run",
              si_timeout.value_name, value);
        return 0;
    }
    si_timeout.cur_setting = value;
    TRACE("registry read: si_timeout->cur_setting = %d", si_timeout.cur_setting);
    RegCloseKey(key);
    return 1;
}

int save_setup(void)
{
    /* The user's value is neither used nor replaced while the
     * administrator's period is in force. */
    if (policy_timeout_secs)
        return 1;
    HKEY key;
    DWORD disposition;
    LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, reg_key_path, 0, NULL,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  NULL, &key, &disposition);
    if (result != ERROR_SUCCESS) {
        TRACE("RegCreateKeyEx error %d", (int)result);
        return 0;
    }
    result = RegSetValueExA(key, si_timeout.value_name, 0, REG_DWORD,
                            (const BYTE *)&si_timeout.cur_setting,
                            sizeof si_timeout.cur_setting);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        TRACE("RegSetValueEx error %d", (int)result);
        return 0;
    }
    return 1;
}

/* ---------------------------------------------------------------------- */
/* The administrator's period                                             */
/* ---------------------------------------------------------------------- */

const char policy_key_path[] = "Software\\Policies\\Talvero, Inc.\\Glintor Utility";

/* Reads the policy value below one root: 1 with secs set when it is a
 * period the timer can run.  On 64-bit Windows Group Policy writes the
 * 64-bit view; a 32-bit program asks for that view explicitly, which is the
 * same key wherever the key is shared and is ignored on 32-bit Windows. */
static int read_policy(HKEY root, const char *root_name, int *secs)
{
    HKEY key;
    LONG result = RegOpenKeyExA(root, policy_key_path, 0,
                                KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (result == ERROR_FILE_NOT_FOUND)
        return 0;
    if (result != ERROR_SUCCESS) {
        TRACE("policy under %s: RegOpenKeyEx error %d, ignored", root_name,
              (int)result);
        return 0;
    }
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    result = RegQueryValueExA(key, si_timeout.value_name, NULL, &type,
                              (BYTE *)&value, &size);
    RegCloseKey(key);
    if (result == ERROR_FILE_NOT_FOUND)
        return 0;
    /* Only what the template writes is taken: a number stored as text, or
     * as anything but four bytes of REG_DWORD, is no period of ours. */
    if (result == ERROR_MORE_DATA ||
        (result == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof value))) {
        TRACE("policy under %s: %s of type %d is not a REG_DWORD, ignored",
              root_name, si_timeout.value_name, (int)type);
        return 0;
    }
    if (result != ERROR_SUCCESS) {
        TRACE("policy under %s: RegQueryValueEx error %d, ignored", root_name,
              (int)result);
        return 0;
    }
    if (!timeout_secs_runnable((int)value)) {
        TRACE("policy under %s: %s = %d is not a timeout the timer can run, "
              "ignored", root_name, si_timeout.value_name, (int)value);
        return 0;
    }
    *secs = (int)value;
    return 1;
}

int get_policy_timeout(void)
{
    static const struct { HKEY root; const char *name; } roots[] = {
        { HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE" },
        { HKEY_CURRENT_USER,  "HKEY_CURRENT_USER" },
    };
    for (const auto &r : roots) {
        int secs;
        if (read_policy(r.root, r.name, &secs)) {
            TRACE("policy under %s: timeout %d s, set by the administrator",
                  r.name, secs);
            return secs;
        }
    }
    return 0;
}

void set_timeout_setting(int secs)
{
    if (policy_timeout_secs)
        return;
    si_timeout.cur_setting = secs;
    timeout_msec = secs * 1000;
}
