// probe: looks at and pokes a running wipeguard from the outside, for the
// end-to-end tests, which run it through Wine in the same Wine server as the
// program. Every answer is one JSON object per line on stdout; the exit code
// is 0 when the request was carried out and 1 when it was not (the object
// then holds "error"), 2 for bad usage.
//
//   probe COMMAND [ARGS...]       the commands are in the table at the end;
//                                  probe alone prints them with their help
//
// TARGET: a window handle in decimal, "main" (the TalAppClass window) or
// "child:N" (the TalChildClass window titled "Monitor N"). MSG, WP, LP, TYPE,
// ID and VK are numbers (decimal or 0x hex); MSG, TYPE and VK also take the
// few names in the tables below. HEXBYTES is 0 to 16 bytes as hex digits,
// "" or "-" for none.

#include "remote_call.h"

#include <windows.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "screen.h"

static const char settings_key[] = "Software\\Talvero, Inc.\\Glintor Utility";
static const char settings_parent[] = "Software\\Talvero, Inc.";
static const char value_name[] = "Timeout";
static const char main_class[] = "TalAppClass";
static const char program_name[] = "wipeguard.exe";
static const char child_class[] = "TalChildClass";
enum { SEND_TIMEOUT_MS = 5000, KILL_WAIT_MS = 5000, MAX_DATA = 16 };

struct Name {
    const char *name;
    unsigned long value;
};

static const Name message_names[] = {
    {"WM_CLOSE", WM_CLOSE},           {"WM_DESTROY", WM_DESTROY},
    {"WM_PAINT", WM_PAINT},           {"WM_QUIT", WM_QUIT},
    {"WM_KEYDOWN", WM_KEYDOWN},       {"WM_KEYUP", WM_KEYUP},
    {"WM_CHAR", WM_CHAR},             {"WM_SYSKEYDOWN", WM_SYSKEYDOWN},
    {"WM_SYSKEYUP", WM_SYSKEYUP},     {"WM_COMMAND", WM_COMMAND},
    {"WM_SYSCOMMAND", WM_SYSCOMMAND}, {"WM_TIMER", WM_TIMER},
    {"WM_MOUSEMOVE", WM_MOUSEMOVE},   {"WM_LBUTTONDOWN", WM_LBUTTONDOWN},
    {"WM_LBUTTONUP", WM_LBUTTONUP},   {"WM_RBUTTONDOWN", WM_RBUTTONDOWN},
    {"WM_RBUTTONUP", WM_RBUTTONUP},   {"WM_CONTEXTMENU", WM_CONTEXTMENU},
    {"WM_USER", WM_USER},             {NULL, 0},
};

static const Name type_names[] = {
    {"REG_NONE", REG_NONE},         {"REG_SZ", REG_SZ},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_BINARY", REG_BINARY},
    {"REG_DWORD", REG_DWORD},       {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
    {"REG_MULTI_SZ", REG_MULTI_SZ}, {"REG_QWORD", REG_QWORD},
    {NULL, 0},
};

static const Name key_names[] = {
    {"ESCAPE", VK_ESCAPE}, {"RETURN", VK_RETURN}, {"TAB", VK_TAB},
    {"SPACE", VK_SPACE},   {"UP", VK_UP},         {"DOWN", VK_DOWN},
    {"F1", VK_F1},         {"F4", VK_F4},         {NULL, 0},
};

// ---- output -------------------------------------------------------------

// Writes s as a JSON string. Bytes above 0x7F are taken as Latin-1, which
// keeps the output valid JSON whatever the code page.
static void put_json_string(const char *s)
{
    putchar('"');
    for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
        if (*p == '"' || *p == '\\')
            printf("\\%c", *p);
        else if (*p < 0x20 || *p > 0x7E)
            printf("\\u%04x", *p);
        else
            putchar(*p);
    }
    putchar('"');
}

static void put_rect(const RECT *r)
{
    printf("[%ld, %ld, %ld, %ld]", r->left, r->top, r->right, r->bottom);
}

static int fail(const char *what)
{
    printf("{\"error\": ");
    put_json_string(what);
    printf(", \"code\": %lu}\n", GetLastError());
    return 1;
}

// ---- parsing ------------------------------------------------------------

static int parse_number(const char *text, const Name *names, unsigned long *out)
{
    for (const Name *n = names; n && n->name; n++)
        if (_stricmp(text, n->name) == 0) {
            *out = n->value;
            return 1;
        }
    char *end = NULL;
    // Negative numbers (an lParam of -1, say) wrap as C's unsigned rules say.
    *out = (text[0] == '-') ? (unsigned long)strtol(text, &end, 0) : strtoul(text, &end, 0);
    return end != text && *end == '\0';
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static int parse_hex_bytes(const char *text, BYTE *out, DWORD *len)
{
    size_t n = strlen(text);
    if (strcmp(text, "-") == 0)
        n = 0;
    if (n % 2 != 0 || n / 2 > MAX_DATA)
        return 0;
    for (size_t i = 0; i < n; i += 2) {
        int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return 0;
        out[i / 2] = (BYTE)(hi * 16 + lo);
    }
    *len = (DWORD)(n / 2);
    return 1;
}

// ---- windows ------------------------------------------------------------

static int is_ours(HWND hwnd)
{
    char cls[64];
    if (!GetClassNameA(hwnd, cls, sizeof cls))
        return 0;
    return strcmp(cls, main_class) == 0 || strcmp(cls, child_class) == 0;
}

// ---- calls inside the program's process ---------------------------------

// GetClassLong of the program's window, asked inside the program (see
// remote_call.h for why).
static int remote_class_long(Remote *r, HWND hwnd, int index, DWORD *value)
{
    DWORD args[2] = {(DWORD)(ULONG_PTR)hwnd, (DWORD)index};
    return remote_call(r, "user32.dll", "GetClassLongA", args, 2, value);
}

// Prints the class brush's colour as 0xBBGGRR, or null when the class has
// none or the brush is not a solid one. Small values are system colour
// indexes plus one.
static void put_brush_colour(Remote *r, HWND hwnd)
{
    DWORD brush = 0, got = 0;
    LOGBRUSH lb;
    if (!remote_class_long(r, hwnd, GCL_HBRBACKGROUND, &brush) || brush == 0) {
        printf("null");
        return;
    }
    if (brush <= COLOR_MENUBAR + 1) {
        printf("\"0x%06lX\"", (unsigned long)GetSysColor((int)brush - 1));
        return;
    }
    DWORD args[3] = {brush, sizeof lb, (DWORD)(ULONG_PTR)(r->block + REMOTE_DATA)};
    if (remote_call(r, "gdi32.dll", "GetObjectA", args, 3, &got) && got == sizeof lb &&
        ReadProcessMemory(r->process, r->block + REMOTE_DATA, &lb, sizeof lb, NULL) &&
        lb.lbStyle == BS_SOLID)
        printf("\"0x%06lX\"", (unsigned long)lb.lbColor);
    else
        printf("null");
}

static void put_present(Remote *r, HWND hwnd, int index)
{
    DWORD value = 0;
    if (remote_class_long(r, hwnd, index, &value))
        printf("%s", value ? "true" : "false");
    else
        printf("null");
}

// Set by windows-plain: no calls inside the program.  Under Wine a thread
// made there from outside starts inside a signal handler of the program's
// own thread; when that handler lands in the middle of a malloc (painting
// does plenty) the new thread waits for the malloc lock for ever, and the
// program with it.  A poll that only needs titles, places and visibility
// has no reason to take that chance.
static int plain_listing;

static BOOL CALLBACK print_window(HWND hwnd, LPARAM)
{
    if (!is_ours(hwnd))
        return TRUE;
    char cls[64], title[256];
    RECT r;
    DWORD pid = 0;
    GetClassNameA(hwnd, cls, sizeof cls);
    GetWindowTextA(hwnd, title, sizeof title);
    GetWindowRect(hwnd, &r);
    GetWindowThreadProcessId(hwnd, &pid);
    printf("{\"hwnd\": %lu, \"class\": ", (unsigned long)(ULONG_PTR)hwnd);
    put_json_string(cls);
    printf(", \"title\": ");
    put_json_string(title);
    printf(", \"style\": \"0x%08lX\", \"exstyle\": \"0x%08lX\", \"rect\": ",
           (unsigned long)GetWindowLongA(hwnd, GWL_STYLE),
           (unsigned long)GetWindowLongA(hwnd, GWL_EXSTYLE));
    put_rect(&r);
    printf(", \"visible\": %s, \"class_style\": \"0x%04lX\", \"brush\": ",
           IsWindowVisible(hwnd) ? "true" : "false",
           (unsigned long)GetClassLongA(hwnd, GCL_STYLE));
    // null for brush, cursor and icon means they could not be read at all.
    Remote remote;
    if (!plain_listing && remote_open(&remote, pid)) {
        put_brush_colour(&remote, hwnd);
        printf(", \"cursor\": ");
        put_present(&remote, hwnd, GCL_HCURSOR);
        printf(", \"icon\": ");
        put_present(&remote, hwnd, GCL_HICON);
        remote_close(&remote);
    } else {
        printf("null, \"cursor\": null, \"icon\": null");
    }
    printf(", \"pid\": %lu}\n", pid);
    return TRUE;
}

static int cmd_windows(void)
{
    EnumWindows(print_window, 0);
    return 0;
}

static BOOL CALLBACK print_monitor(HMONITOR mon, HDC, LPRECT, LPARAM)
{
    MONITORINFOEXA mi;
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoA(mon, &mi))
        return TRUE;
    printf("{\"device\": ");
    put_json_string(mi.szDevice);
    printf(", \"rect\": ");
    put_rect(&mi.rcMonitor);
    printf(", \"work\": ");
    put_rect(&mi.rcWork);
    printf(", \"primary\": %s}\n", (mi.dwFlags & MONITORINFOF_PRIMARY) ? "true" : "false");
    return TRUE;
}

static int cmd_monitors(void)
{
    return EnumDisplayMonitors(NULL, NULL, print_monitor, 0) ? 0 : fail("EnumDisplayMonitors");
}

struct ChildSearch {
    const char *title;
    HWND found;
};

static BOOL CALLBACK find_child(HWND hwnd, LPARAM param)
{
    ChildSearch *search = (ChildSearch *)param;
    char cls[64], title[256];
    if (GetClassNameA(hwnd, cls, sizeof cls) && strcmp(cls, child_class) == 0 &&
        GetWindowTextA(hwnd, title, sizeof title) >= 0 && strcmp(title, search->title) == 0) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

static HWND find_target(const char *target)
{
    if (strcmp(target, "main") == 0)
        return FindWindowA(main_class, NULL);
    if (strncmp(target, "child:", 6) == 0) {
        char title[32];
        snprintf(title, sizeof title, "Monitor %s", target + 6);
        ChildSearch search = {title, NULL};
        EnumWindows(find_child, (LPARAM)&search);
        return search.found;
    }
    unsigned long value;
    if (!parse_number(target, NULL, &value))
        return NULL;
    HWND hwnd = (HWND)(ULONG_PTR)value;
    return IsWindow(hwnd) ? hwnd : NULL;
}

static int cmd_message(int send, char **args)
{
    HWND hwnd = find_target(args[0]);
    unsigned long msg, wp, lp;
    if (!hwnd)
        return fail("no such window");
    if (!parse_number(args[1], message_names, &msg) || !parse_number(args[2], NULL, &wp) ||
        !parse_number(args[3], NULL, &lp))
        return fail("bad message, wparam or lparam");
    if (!send) {
        if (!PostMessageA(hwnd, msg, wp, (LPARAM)lp))
            return fail("PostMessage");
        printf("{\"posted\": true, \"hwnd\": %lu}\n", (unsigned long)(ULONG_PTR)hwnd);
        return 0;
    }
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(hwnd, msg, wp, (LPARAM)lp, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &result))
        return fail("SendMessageTimeout failed or timed out");
    printf("{\"result\": %ld, \"hwnd\": %lu}\n", (long)result, (unsigned long)(ULONG_PTR)hwnd);
    return 0;
}

// ---- registry -----------------------------------------------------------

// Where a command reads or writes the Timeout value: the user's stored
// setting, or the administrator's policy for the machine or for the user.
// The policy keys are written in the 64-bit view, as Group Policy writes
// them on a 64-bit Windows.
struct Place {
    HKEY root;
    const char *key;
    const char *parent;  // deleted with the key when nothing else is in it
    REGSAM view;
};

static const Place setting_place = {HKEY_CURRENT_USER, settings_key, settings_parent, 0};
static const char policy_key[] = "Software\\Policies\\Talvero, Inc.\\Glintor Utility";
static const char policy_parent[] = "Software\\Policies\\Talvero, Inc.";

static int policy_place(const char *hive, Place *place)
{
    if (_stricmp(hive, "hklm") && _stricmp(hive, "hkcu"))
        return 0;
    place->root = _stricmp(hive, "hklm") ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    place->key = policy_key;
    place->parent = policy_parent;
    place->view = KEY_WOW64_64KEY;
    return 1;
}

static int cmd_reg_get(const Place &place)
{
    HKEY key;
    LONG rc = RegOpenKeyExA(place.root, place.key, 0, KEY_QUERY_VALUE | place.view, &key);
    if (rc == ERROR_FILE_NOT_FOUND) {
        printf("{\"absent\": \"key\"}\n");
        return 0;
    }
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return fail("RegOpenKeyEx");
    }
    BYTE data[1024];
    DWORD type = 0, len = sizeof data;
    rc = RegQueryValueExA(key, value_name, NULL, &type, data, &len);
    RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND) {
        printf("{\"absent\": \"value\"}\n");
        return 0;
    }
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return fail("RegQueryValueEx");
    }
    printf("{\"type\": %lu, \"data\": \"", type);
    for (DWORD i = 0; i < len; i++)
        printf("%02x", data[i]);
    printf("\"}\n");
    return 0;
}

static int cmd_reg_set(const Place &place, char **args)
{
    unsigned long type;
    BYTE data[MAX_DATA];
    DWORD len = 0;
    if (!parse_number(args[0], type_names, &type) || !parse_hex_bytes(args[1], data, &len))
        return fail("bad type or hex bytes (0 to 16 bytes)");
    HKEY key;
    LONG rc = RegCreateKeyExA(place.root, place.key, 0, NULL, 0, KEY_SET_VALUE | place.view,
                              NULL, &key, NULL);
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return fail("RegCreateKeyEx");
    }
    // Raw bytes of any type and length: the tests store malformed values on
    // purpose, which is why this does not go through a typed helper.
    rc = RegSetValueExA(key, value_name, 0, type, len ? data : NULL, len);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return fail("RegSetValueEx");
    }
    printf("{\"set\": true, \"type\": %lu, \"length\": %lu}\n", type, len);
    return 0;
}

static int cmd_reg_del(const Place &place, int whole_key)
{
    LONG rc;
    if (whole_key) {
        rc = RegDeleteKeyExA(place.root, place.key, place.view, 0);
        // The vendor key goes too when nothing else is left in it, so that
        // the tree is as on a machine that never ran the program.
        if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)
            RegDeleteKeyExA(place.root, place.parent, place.view, 0);
    } else {
        HKEY key;
        rc = RegOpenKeyExA(place.root, place.key, 0, KEY_SET_VALUE | place.view, &key);
        if (rc == ERROR_SUCCESS) {
            rc = RegDeleteValueA(key, value_name);
            RegCloseKey(key);
        }
    }
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        SetLastError(rc);
        return fail("RegDelete");
    }
    printf("{\"deleted\": %s}\n", rc == ERROR_SUCCESS ? "true" : "false");
    return 0;
}

static int run_policy(char **args, int (*act)(const Place &, char **))
{
    Place place;
    if (!policy_place(args[0], &place))
        return fail("the hive is hklm or hkcu");
    return act(place, args + 1);
}

// ---- dialogs ------------------------------------------------------------

// The program's dialog: owned by the main window in a run, or, with no
// main window (wipeguard -s), a dialog of its own process without owner.
static int is_program_process(DWORD pid)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32 pe;
    pe.dwSize = sizeof pe;
    int found = 0;
    for (BOOL more = Process32First(snap, &pe); more && !found; more = Process32Next(snap, &pe))
        found = pe.th32ProcessID == pid && _stricmp(pe.szExeFile, program_name) == 0;
    CloseHandle(snap);
    return found;
}

static BOOL CALLBACK find_dialog(HWND hwnd, LPARAM param)
{
    HWND *found = (HWND *)param;
    char cls[16];
    HWND owner = FindWindowA(main_class, NULL);
    if (!IsWindowVisible(hwnd) || !GetClassNameA(hwnd, cls, sizeof cls) ||
        strcmp(cls, "#32770") != 0)
        return TRUE;
    DWORD pid = 0;
    HWND dialog_owner = GetWindow(hwnd, GW_OWNER);
    if ((owner && dialog_owner == owner) ||
        (!owner && !dialog_owner && GetWindowThreadProcessId(hwnd, &pid) &&
         is_program_process(pid))) {
        *found = hwnd;
        return FALSE;
    }
    return TRUE;
}

static HWND the_dialog(void)
{
    HWND found = NULL;
    EnumWindows(find_dialog, (LPARAM)&found);
    return found;
}

static BOOL CALLBACK print_control(HWND hwnd, LPARAM param)
{
    int *count = (int *)param;
    char cls[64], text[512];
    RECT r;
    GetClassNameA(hwnd, cls, sizeof cls);
    // WM_GETTEXT, unlike GetWindowText, reads another process's controls.
    text[0] = '\0';
    SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_ABORTIFHUNG,
                        SEND_TIMEOUT_MS, NULL);
    text[sizeof text - 1] = '\0';
    GetWindowRect(hwnd, &r);
    printf("%s{\"id\": %d, \"class\": ", (*count)++ ? ", " : "", GetDlgCtrlID(hwnd));
    put_json_string(cls);
    printf(", \"text\": ");
    put_json_string(text);
    printf(", \"style\": \"0x%08lX\", \"rect\": ", (unsigned long)GetWindowLongA(hwnd, GWL_STYLE));
    put_rect(&r);
    printf("}");
    return TRUE;
}

static int cmd_dialog(void)
{
    HWND dlg = the_dialog();
    if (!dlg)
        return fail("no visible dialog of the program");
    char title[256];
    RECT r;
    GetWindowTextA(dlg, title, sizeof title);
    GetWindowRect(dlg, &r);
    printf("{\"hwnd\": %lu, \"title\": ", (unsigned long)(ULONG_PTR)dlg);
    put_json_string(title);
    printf(", \"rect\": ");
    put_rect(&r);
    printf(", \"controls\": [");
    int count = 0;
    EnumChildWindows(dlg, print_control, (LPARAM)&count);
    printf("]}\n");
    return 0;
}

static int cmd_dlg_set(char **args)
{
    unsigned long id;
    HWND dlg = the_dialog();
    if (!dlg)
        return fail("no dialog");
    HWND ctrl = parse_number(args[0], NULL, &id) ? GetDlgItem(dlg, (int)id) : NULL;
    if (!ctrl)
        return fail("no such control");
    DWORD_PTR ok = 0;
    if (!SendMessageTimeoutA(ctrl, WM_SETTEXT, 0, (LPARAM)args[1], SMTO_ABORTIFHUNG,
                             SEND_TIMEOUT_MS, &ok) ||
        !ok)
        return fail("WM_SETTEXT");
    printf("{\"set\": true}\n");
    return 0;
}

// Posted, not sent: a click that ends the dialog, or opens another one,
// would otherwise hold the probe until it is dealt with.
static int cmd_dlg_click(char **args)
{
    unsigned long id;
    HWND dlg = the_dialog();
    if (!dlg)
        return fail("no dialog");
    if (!parse_number(args[0], NULL, &id))
        return fail("bad id");
    HWND ctrl = GetDlgItem(dlg, (int)id);
    BOOL ok = ctrl ? PostMessageA(ctrl, BM_CLICK, 0, 0)
                   : PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    if (!ok)
        return fail("PostMessage");
    printf("{\"clicked\": %lu, \"via\": \"%s\"}\n", id, ctrl ? "BM_CLICK" : "WM_COMMAND");
    return 0;
}

// The dialog's message loop sends posted keys through IsDialogMessage, so a
// key posted to the focused control takes the same path as a typed one.
static int cmd_dlg_key(char **args)
{
    unsigned long vk;
    HWND dlg = the_dialog();
    if (!dlg)
        return fail("no dialog");
    if (!parse_number(args[0], key_names, &vk))
        return fail("bad key");
    GUITHREADINFO gti;
    memset(&gti, 0, sizeof gti);
    gti.cbSize = sizeof gti;
    HWND target = dlg;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dlg, NULL), &gti) && gti.hwndFocus)
        target = gti.hwndFocus;
    LPARAM scan = (LPARAM)MapVirtualKeyA((UINT)vk, 0) << 16;
    if (!PostMessageA(target, WM_KEYDOWN, vk, scan | 1) ||
        !PostMessageA(target, WM_KEYUP, vk, scan | 1 | (3ul << 30)))
        return fail("PostMessage");
    printf("{\"key\": %lu, \"hwnd\": %lu}\n", vk, (unsigned long)(ULONG_PTR)target);
    return 0;
}

// ---- processes ----------------------------------------------------------

static int cmd_mutex(const char *name)
{
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, name);
    printf("{\"exists\": %s}\n", m ? "true" : "false");
    if (m)
        CloseHandle(m);
    return 0;
}

// Reads one pixel of the screen from inside the program, on a thread of its
// own: Wine keeps the program's drawing in its connection to the X server
// until something there needs an answer from it, and reading a pixel of
// the screen does. So what the program drew before one of its threads was
// stopped reaches the screen, and a look from outside can see it.
static int cmd_flush_screen(void)
{
    HWND main = FindWindowA(main_class, NULL);
    DWORD pid = 0;
    if (main)
        GetWindowThreadProcessId(main, &pid);
    Remote r;
    if (!pid || !remote_open(&r, pid)) {
        fputs("probe: no program to read the screen in\n", stderr);
        return 1;
    }
    DWORD dc = 0, colour = 0, released = 0;
    DWORD get_dc[] = {0};
    int ok = remote_call(&r, "user32.dll", "GetDC", get_dc, 1, &dc) && dc != 0;
    if (ok) {
        DWORD get_pixel[] = {dc, 0, 0};
        ok = remote_call(&r, "gdi32.dll", "GetPixel", get_pixel, 3, &colour);
        DWORD release[] = {0, dc};
        remote_call(&r, "user32.dll", "ReleaseDC", release, 2, &released);
    }
    remote_close(&r);
    if (!ok) {
        fputs("probe: the program did not read the screen\n", stderr);
        return 1;
    }
    printf("{\"pixel\": \"%02lX%02lX%02lX\"}\n", (unsigned long)GetRValue(colour),
           (unsigned long)GetGValue(colour), (unsigned long)GetBValue(colour));
    return 0;
}

// Which modifiers the system's own key state has down, for every program
// of the lane: what a key typed now is judged with, whatever the keyboard
// really holds.
static int cmd_modifiers()
{
    printf("{\"shift\": %s, \"ctrl\": %s, \"alt\": %s}\n",
           GetAsyncKeyState(VK_SHIFT) & 0x8000 ? "true" : "false",
           GetAsyncKeyState(VK_CONTROL) & 0x8000 ? "true" : "false",
           GetAsyncKeyState(VK_MENU) & 0x8000 ? "true" : "false");
    return 0;
}

// Lets a test start from a clean lane whatever an earlier, failed test left.
static int cmd_kill(const char *name)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return fail("CreateToolhelp32Snapshot");
    PROCESSENTRY32 pe;
    pe.dwSize = sizeof pe;
    int killed = 0, stuck = 0;
    for (BOOL more = Process32First(snap, &pe); more; more = Process32Next(snap, &pe)) {
        if (_stricmp(pe.szExeFile, name) != 0)
            continue;
        HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pe.th32ProcessID);
        if (!p) {
            stuck++;
            continue;
        }
        if (TerminateProcess(p, 1) && WaitForSingleObject(p, KILL_WAIT_MS) == WAIT_OBJECT_0)
            killed++;
        else
            stuck++;
        CloseHandle(p);
    }
    CloseHandle(snap);
    printf("{\"killed\": %d, \"stuck\": %d}\n", killed, stuck);
    return stuck ? 1 : 0;
}

// Wine's desktop process (explorer.exe) goes away a few seconds after the
// last program that uses the desktop has ended, and the next program that
// needs it starts it again, as its own child with its own standard streams.
// That costs the start-up a second, and when those streams are a test's pipes
// the test waits until that explorer.exe ends. So each lane keeps one of
// these running, started with its streams closed: it uses the desktop, which
// makes Wine start explorer.exe now, from here, and keeps it up. The mutex,
// taken once the desktop is there, tells that a lane has one; a second one
// ends at once.
static const char holder_mutex[] = "wg_lane_desktop_holder";

static int cmd_hold(void)
{
    GetDesktopWindow();
    HANDLE m = CreateMutexA(NULL, FALSE, holder_mutex);
    if (!m || GetLastError() == ERROR_ALREADY_EXISTS) {
        printf("{\"holding\": false}\n");
        return 0;
    }
    printf("{\"holding\": true}\n");
    fflush(stdout);
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}

// ---- the count box --------------------------------------------------------

// Draws the count TEXT through the painter's own count box (draw_count_box,
// with the DC's default font, colours and brush: black on opaque white) as a
// W x H box, and prints the pixels, so a test can tell which count a
// screenshot's box shows by comparing it with the rendering of each one.
// TEXT is the count as the box shows it ("007", "-02"): the painter draws
// only what it formats itself, so any other text is refused.
static int cmd_render_count(char **args)
{
    unsigned long w, h;
    if (!parse_number(args[1], NULL, &w) || !parse_number(args[2], NULL, &h) || w < 1 ||
        h < 1 || w > 1024 || h > 1024)
        return fail("bad size (1 to 1024)");
    char *end = NULL;
    long count = strtol(args[0], &end, 10);
    char shown[16];
    if (end == args[0] || *end || count < INT_MIN || count > INT_MAX ||
        strcmp(format_count(shown, sizeof shown, (int)count), args[0]) != 0)
        return fail("TEXT is no count as the box shows it");
    BITMAPINFO bi;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = (LONG)w;
    bi.bmiHeader.biHeight = -(LONG)h; // top row first
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP bmp = dc ? CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, NULL, 0) : NULL;
    if (!bmp) {
        if (dc)
            DeleteDC(dc);
        return fail("CreateDIBSection");
    }
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT box = {0, 0, (LONG)w, (LONG)h};
    draw_count_box(dc, box, (int)count);
    GdiFlush();
    printf("{\"text\": ");
    put_json_string(args[0]);
    printf(", \"width\": %lu, \"height\": %lu, \"rows\": [", w, h);
    const DWORD *px = (const DWORD *)bits;
    for (unsigned long y = 0; y < h; y++) {
        printf("%s\"", y ? ", " : "");
        for (unsigned long x = 0; x < w; x++)
            printf("%06lx", (unsigned long)(px[y * w + x] & 0xFFFFFF)); // 0xRRGGBB
        printf("\"");
    }
    printf("]}\n");
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return 0;
}

// ---- the tablet property ------------------------------------------------

static BOOL CALLBACK print_tablet_flags(HWND hwnd, LPARAM)
{
    if (!is_ours(hwnd))
        return TRUE;
    char title[256];
    GetWindowTextA(hwnd, title, sizeof title);
    printf("{\"hwnd\": %lu, \"title\": ", (unsigned long)(ULONG_PTR)hwnd);
    put_json_string(title);
    // A window property is the server's, so another process reads it as is;
    // null when the window has none.
    HANDLE value = GetPropA(hwnd, "MicrosoftTabletPenServiceProperty");
    if (value)
        printf(", \"tablet\": \"0x%08lX\"}\n", (unsigned long)(ULONG_PTR)value);
    else
        printf(", \"tablet\": null}\n");
    return TRUE;
}

static int cmd_tablet_flags(void)
{
    EnumWindows(print_tablet_flags, 0);
    return 0;
}

// ---- main ---------------------------------------------------------------

static int run_windows(char **) { return cmd_windows(); }
static int run_windows_plain(char **)
{
    plain_listing = 1;
    return cmd_windows();
}
static int run_monitors(char **) { return cmd_monitors(); }
static int run_post(char **args) { return cmd_message(0, args); }
static int run_send(char **args) { return cmd_message(1, args); }
static int run_reg_get(char **) { return cmd_reg_get(setting_place); }
static int run_reg_set(char **args) { return cmd_reg_set(setting_place, args); }
static int run_reg_del(char **) { return cmd_reg_del(setting_place, 0); }
static int run_reg_del_key(char **) { return cmd_reg_del(setting_place, 1); }
static int run_policy_get(char **args)
{
    return run_policy(args, [](const Place &p, char **) { return cmd_reg_get(p); });
}
static int run_policy_set(char **args) { return run_policy(args, cmd_reg_set); }
static int run_policy_del(char **args)
{
    return run_policy(args, [](const Place &p, char **) { return cmd_reg_del(p, 1); });
}
static int run_dialog(char **) { return cmd_dialog(); }
static int run_mutex(char **) { return cmd_mutex("TAL_mutex"); }
static int run_held(char **) { return cmd_mutex(holder_mutex); }
static int run_kill(char **args) { return cmd_kill(args[0]); }
static int run_modifiers(char **) { return cmd_modifiers(); }
static int run_hold(char **) { return cmd_hold(); }
static int run_tablet_flags(char **) { return cmd_tablet_flags(); }
static int run_flush_screen(char **) { return cmd_flush_screen(); }

struct Command {
    const char *name;
    const char *args;   // as the usage shows them
    int nargs;          // how many it takes
    int (*handler)(char **args);
    const char *help;
};

static const Command commands[] = {
    {"windows", "", 0, run_windows, "every TalAppClass / TalChildClass window"},
    {"windows-plain", "", 0, run_windows_plain,
     "the same without calls inside the program (no brush, cursor or icon)"},
    {"monitors", "", 0, run_monitors, "the display monitors"},
    {"post", "TARGET MSG WP LP", 4, run_post, "PostMessage"},
    {"send", "TARGET MSG WP LP", 4, run_send, "SendMessageTimeout, 5 s"},
    {"reg-get", "", 0, run_reg_get, "the stored Timeout value, or absent"},
    {"reg-set", "TYPE HEXBYTES", 2, run_reg_set, "store Timeout with any type and raw bytes"},
    {"reg-del", "", 0, run_reg_del, "delete the Timeout value"},
    {"reg-del-key", "", 0, run_reg_del_key, "delete the program's settings key"},
    {"policy-get", "HKLM|HKCU", 1, run_policy_get, "the administrator's Timeout, or absent"},
    {"policy-set", "HKLM|HKCU TYPE HEXBYTES", 3, run_policy_set,
     "store the administrator's Timeout (64-bit view) with any type and raw bytes"},
    {"policy-del", "HKLM|HKCU", 1, run_policy_del, "delete the administrator's key"},
    {"dialog", "", 0, run_dialog,
     "the visible dialog owned by the main window (without one: wipeguard's unowned dialog)"},
    {"dlg-set", "ID TEXT", 2, cmd_dlg_set, "set a dialog control's text"},
    {"dlg-click", "ID", 1, cmd_dlg_click, "click a dialog button"},
    {"dlg-key", "VK", 1, cmd_dlg_key, "key down and up to the dialog's focus"},
    {"mutex", "", 0, run_mutex, "whether the single-instance mutex exists"},
    {"modifiers", "", 0, run_modifiers, "Shift, Ctrl and Alt in the system's key state"},
    {"kill", "NAME", 1, run_kill, "end every process whose exe is NAME"},
    {"hold", "", 0, run_hold, "keep the lane's desktop up, until killed"},
    {"held", "", 0, run_held, "whether the lane has such a holder"},
    {"tablet-flags", "", 0, run_tablet_flags,
     "every covering window's tablet property (\"MicrosoftTabletPenServiceProperty\"), or null"},
    {"flush-screen", "", 0, run_flush_screen,
     "read a pixel of the screen inside the program, which puts its drawing on the screen"},
    {"render-count", "TEXT W H", 3, cmd_render_count,
     "TEXT as the painter draws a count into a W x H box: the rows of pixels, RRGGBB hex"},
};

static int usage(void)
{
    fputs("usage: probe COMMAND [ARGS...]\n", stderr);
    for (const Command &c : commands) {
        char call[64];
        snprintf(call, sizeof call, "%s %s", c.name, c.args);
        fprintf(stderr, "  %-30s %s\n", call, c.help);
    }
    return 2;
}

int main(int argc, char **argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2)
        return usage();
    for (const Command &c : commands) {
        if (strcmp(argv[1], c.name) != 0 || argc - 2 != c.nargs)
            continue;
        int rc = c.handler(argv + 2);
        fflush(stdout);
        return rc;
    }
    return usage();
}
