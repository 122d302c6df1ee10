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

void set_timeout_setting(int secs)
{
    si_timeout.cur_setting = secs;
    timeout_msec = secs * 1000;
}
