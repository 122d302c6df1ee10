// The input hooks' decision as a table of events and dialog states, the
// Ctrl keys they follow, the z-order rule of staying in front, and the hook
// thread on the real system: what it swallows while it runs and that it
// ends in order.
#include "unit_support.h"

#include <initializer_list>

#include "input_hooks.h"
#include "stay_in_front.h"

namespace {

const DialogView NO_DIALOG = { 0, 0, 0 };
const DialogView DIALOG_IN_FRONT = { 1, 1, 0 };
const DialogView DIALOG_BEHIND = { 1, 0, 0 };
// A button over the dialog, or over a menu of ours that covers nothing.
const DialogView DIALOG_UNDER = { 1, 1, 1 };
const DialogView DIALOG_BEHIND_UNDER = { 1, 0, 1 };

HookEvent key(UINT message, DWORD vk, int alt = 0, int ctrl = 0)
{
    HookEvent e = { message, vk, alt, ctrl, { 0, 0 } };
    return e;
}

HookEvent mouse(UINT message, DWORD vk = 0)
{
    HookEvent e = { message, vk, 0, 0, { 850, 500 } };
    return e;
}

PassedPresses presses(std::initializer_list<DWORD> vks)
{
    PassedPresses p;
    memset(&p, 0, sizeof p);
    for (DWORD vk : vks)
        p.bits[vk / 32] |= 1u << (vk % 32);
    return p;
}

const PassedPresses NONE = presses({});

struct SwallowCase {
    const char *what;
    HookEvent event;
    DialogView dialog;
    PassedPresses passed;
    int swallowed;
};

// clang-format off
const SwallowCase swallow_cases[] = {
    // No dialog: everything, pointer moves too.
    { "plain key down",                key(WM_KEYDOWN, 'A'),                    NO_DIALOG, NONE, 1 },
    { "plain key up",                  key(WM_KEYUP, 'A'),                      NO_DIALOG, NONE, 1 },
    { "Windows key",                   key(WM_KEYDOWN, VK_LWIN),                NO_DIALOG, NONE, 1 },
    { "Alt+Tab",                       key(WM_SYSKEYDOWN, VK_TAB, 1),           NO_DIALOG, NONE, 1 },
    { "Ctrl+Esc",                      key(WM_KEYDOWN, VK_ESCAPE, 0, 1),        NO_DIALOG, NONE, 1 },
    { "left click",                    mouse(WM_LBUTTONDOWN, VK_LBUTTON),       NO_DIALOG, NONE, 1 },
    { "right button up",               mouse(WM_RBUTTONUP, VK_RBUTTON),         NO_DIALOG, NONE, 1 },
    { "wheel",                         mouse(WM_MOUSEWHEEL),                    NO_DIALOG, NONE, 1 },
    { "sideways wheel",                mouse(WM_MOUSEHWHEEL),                   NO_DIALOG, NONE, 1 },
    { "X button",                      mouse(WM_XBUTTONDOWN, VK_XBUTTON1),      NO_DIALOG, NONE, 1 },
    { "move",                          mouse(WM_MOUSEMOVE),                     NO_DIALOG, NONE, 1 },
    // A dialog in the foreground: the keys it uses pass, no other.
    { "dialog: digit",                 key(WM_KEYDOWN, '7'),                    DIALOG_IN_FRONT, NONE, 0 },
    { "dialog: number pad digit",      key(WM_KEYDOWN, VK_NUMPAD3),             DIALOG_IN_FRONT, NONE, 0 },
    { "dialog: Backspace",             key(WM_KEYDOWN, VK_BACK),                DIALOG_IN_FRONT, NONE, 0 },
    { "dialog: Delete",                key(WM_KEYDOWN, VK_DELETE),              DIALOG_IN_FRONT, NONE, 0 },
    { "dialog: left arrow",            key(WM_KEYDOWN, VK_LEFT),                DIALOG_IN_FRONT, NONE, 0 },
    { "dialog: End",                   key(WM_KEYDOWN, VK_END),                 DIALOG_IN_FRONT, NONE, 0 },
    { "dialog: Tab",                   key(WM_KEYDOWN, VK_TAB),                 DIALOG_IN_FRONT, NONE, 0 },
    { "dialog: Shift (Shift+Tab)",     key(WM_KEYDOWN, VK_LSHIFT),              DIALOG_IN_FRONT, NONE, 0 },
    { "dialog: Escape (Cancel)",       key(WM_KEYDOWN, VK_ESCAPE),              DIALOG_IN_FRONT, NONE, 0 },
    { "dialog: Return",                key(WM_KEYDOWN, VK_RETURN),              DIALOG_IN_FRONT, NONE, 0 },
    { "dialog: Space (a button)",      key(WM_KEYDOWN, VK_SPACE),               DIALOG_IN_FRONT, NONE, 0 },
    { "dialog: a letter",              key(WM_KEYDOWN, 'A'),                    DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: Print Screen",          key(WM_KEYDOWN, VK_SNAPSHOT),            DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: Pause",                 key(WM_KEYDOWN, VK_PAUSE),               DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: F1",                    key(WM_KEYDOWN, VK_F1),                  DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: Ctrl itself",           key(WM_KEYDOWN, VK_LCONTROL, 0, 1),      DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: Ctrl+digit (a hot key)", key(WM_KEYDOWN, '1', 0, 1),             DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: left Windows key",      key(WM_KEYDOWN, VK_LWIN),                DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: right Windows key up",  key(WM_KEYUP, VK_RWIN),                  DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: menu key",              key(WM_KEYDOWN, VK_APPS),                DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: Alt alone",             key(WM_SYSKEYDOWN, VK_LMENU, 1),         DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: Alt+Tab",               key(WM_SYSKEYDOWN, VK_TAB, 1),           DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: Alt+Esc",               key(WM_SYSKEYDOWN, VK_ESCAPE, 1),        DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: Alt+digit (Alt code)",  key(WM_SYSKEYDOWN, VK_NUMPAD1, 1),       DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: Alt up, flag already clear", key(WM_KEYUP, VK_LMENU),            DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: F10 (menu mode)",       key(WM_SYSKEYDOWN, VK_F10),              DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: Ctrl+Esc",              key(WM_KEYDOWN, VK_ESCAPE, 0, 1),        DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: browser home key",      key(WM_KEYDOWN, VK_BROWSER_HOME),        DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: sleep key",             key(WM_KEYDOWN, VK_SLEEP),               DIALOG_IN_FRONT, NONE, 1 },
    // A dialog that another program took the foreground from: its keys
    // would go to that program.
    { "dialog behind: digit",          key(WM_KEYDOWN, '7'),                    DIALOG_BEHIND, NONE, 1 },
    // Releases go with their presses: the system saw the press of one that
    // went through, and must see it come up, dialog or not.
    { "release of a passed key, dialog gone",   key(WM_KEYUP, VK_RETURN),       NO_DIALOG, presses({ VK_RETURN }), 0 },
    { "release of a passed Shift, Alt now held", key(WM_SYSKEYUP, VK_LSHIFT, 1), NO_DIALOG, presses({ VK_LSHIFT }), 0 },
    { "release of a passed key, dialog behind", key(WM_KEYUP, '7'),             DIALOG_BEHIND, presses({ '7' }), 0 },
    { "release of a swallowed key, dialog up",  key(WM_KEYUP, '7'),             DIALOG_IN_FRONT, presses({ '8' }), 1 },
    { "repeat of a passed key, dialog gone",    key(WM_KEYDOWN, VK_RETURN),     NO_DIALOG, presses({ VK_RETURN }), 1 },
    { "button up of a passed press, off the dialog", mouse(WM_LBUTTONUP, VK_LBUTTON), NO_DIALOG, presses({ VK_LBUTTON }), 0 },
    { "X2 up of a passed X2",          mouse(WM_XBUTTONUP, VK_XBUTTON2),        NO_DIALOG, presses({ VK_XBUTTON2 }), 0 },
    { "X1 up when X2 passed",          mouse(WM_XBUTTONUP, VK_XBUTTON1),        NO_DIALOG, presses({ VK_XBUTTON2 }), 1 },
    { "button up over the dialog, press swallowed", mouse(WM_LBUTTONUP, VK_LBUTTON), DIALOG_UNDER, NONE, 1 },
    // The buttons: over the dialog (or a menu of ours) only.
    { "dialog: click on it",           mouse(WM_LBUTTONDOWN, VK_LBUTTON),       DIALOG_UNDER, NONE, 0 },
    { "dialog: wheel on it",           mouse(WM_MOUSEWHEEL),                    DIALOG_UNDER, NONE, 0 },
    { "dialog: click elsewhere",       mouse(WM_LBUTTONDOWN, VK_LBUTTON),       DIALOG_IN_FRONT, NONE, 1 },
    { "dialog: wheel elsewhere",       mouse(WM_MOUSEWHEEL),                    DIALOG_IN_FRONT, NONE, 1 },
    { "dialog behind: click on it",    mouse(WM_LBUTTONDOWN, VK_LBUTTON),       DIALOG_BEHIND_UNDER, NONE, 0 },
    { "dialog behind: click elsewhere", mouse(WM_LBUTTONDOWN, VK_LBUTTON),      DIALOG_BEHIND, NONE, 1 },
    { "dialog: move elsewhere",        mouse(WM_MOUSEMOVE),                     DIALOG_IN_FRONT, NONE, 0 },
    { "dialog behind: move",           mouse(WM_MOUSEMOVE),                     DIALOG_BEHIND, NONE, 0 },
};
// clang-format on

TEST(InputHooks, SwallowTable)
{
    for (const SwallowCase &c : swallow_cases)
        EXPECT_EQ(input_swallowed(&c.event, &c.dialog, &c.passed), c.swallowed) << c.what;
}

// Enter pressed on the dialog's OK ends it: the release that follows, with
// the dialog gone, passes once and only once; a press that was swallowed
// leaves nothing to let through.
TEST(InputHooks, PassedPresses)
{
    PassedPresses passed = NONE;
    const struct {
        HookEvent event;
        DialogView dialog;
        int swallowed;
    } steps[] = {
        { key(WM_KEYDOWN, VK_LSHIFT), DIALOG_IN_FRONT, 0 },
        { key(WM_KEYDOWN, VK_RETURN), DIALOG_IN_FRONT, 0 },
        { mouse(WM_LBUTTONDOWN, VK_LBUTTON), DIALOG_UNDER, 0 },
        { key(WM_KEYDOWN, 'A'), NO_DIALOG, 1 },
        { key(WM_KEYUP, VK_RETURN), NO_DIALOG, 0 },
        { key(WM_KEYUP, VK_RETURN), NO_DIALOG, 1 },
        { mouse(WM_LBUTTONUP, VK_LBUTTON), NO_DIALOG, 0 },
        { key(WM_KEYUP, 'A'), NO_DIALOG, 1 },
        { key(WM_KEYUP, VK_LSHIFT), NO_DIALOG, 0 },
        { mouse(WM_LBUTTONUP, VK_LBUTTON), NO_DIALOG, 1 },
    };
    int i = 0;
    for (const auto &s : steps) {
        int swallowed = input_swallowed(&s.event, &s.dialog, &passed);
        EXPECT_EQ(swallowed, s.swallowed) << "step " << i;
        note_passed(&passed, &s.event, swallowed);
        i++;
    }
    for (unsigned word : passed.bits)
        EXPECT_EQ(0u, word) << "a press left recorded after its release";
}

// The virtual key of each mouse button event.
TEST(InputHooks, ButtonKeys)
{
    EXPECT_EQ((DWORD)VK_LBUTTON, button_key(WM_LBUTTONUP, 0));
    EXPECT_EQ((DWORD)VK_RBUTTON, button_key(WM_RBUTTONDOWN, 0));
    EXPECT_EQ((DWORD)VK_MBUTTON, button_key(WM_MBUTTONUP, 0));
    EXPECT_EQ((DWORD)VK_XBUTTON1, button_key(WM_XBUTTONDOWN, MAKELONG(0, XBUTTON1)));
    EXPECT_EQ((DWORD)VK_XBUTTON2, button_key(WM_XBUTTONUP, MAKELONG(0, XBUTTON2)));
    EXPECT_EQ(0u, button_key(WM_MOUSEWHEEL, MAKELONG(0, 120)));
    EXPECT_EQ(0u, button_key(WM_MOUSEMOVE, 0));
}

// The Ctrl keys held follow the physical presses and releases.
TEST(InputHooks, CtrlKeys)
{
    // (held before, message, key, held after)
    const struct {
        unsigned before;
        UINT message;
        DWORD vk;
        unsigned after;
    } cases[] = {
        { 0, WM_KEYDOWN, VK_LCONTROL, 1 },
        { 0, WM_KEYDOWN, VK_RCONTROL, 2 },
        { 1, WM_KEYDOWN, VK_RCONTROL, 3 },
        { 3, WM_KEYUP, VK_LCONTROL, 2 },
        { 2, WM_SYSKEYUP, VK_RCONTROL, 0 },  // released with Alt held
        { 1, WM_SYSKEYDOWN, VK_RCONTROL, 3 },
        { 1, WM_KEYDOWN, 'A', 1 },
        { 1, WM_KEYUP, VK_ESCAPE, 1 },
        { 0, WM_KEYUP, VK_LCONTROL, 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ctrl_keys_after(c.before, c.message, c.vk), c.after)
            << "held " << c.before << ", message 0x" << std::hex << c.message << ", key 0x"
            << c.vk;
}

// ---- Staying in front: a foreign window above a covering window ----------

// A foreign window counts only above a covering window it overlaps, wholly
// or in part, and only when it is on the screen (not cloaked).
TEST(StayInFront, ForeignWindowAbove)
{
    const RECT mon1 = { 0, 0, 1920, 1080 };
    const RECT mon2 = { 1920, 0, 3200, 1024 };
    const RECT over1 = { 100, 100, 500, 400 };
    const RECT over2 = { 2000, 100, 2400, 400 };
    const RECT edge = { 1920, 0, 2000, 80 };  // touches mon1's right edge only
    // Half on mon1, half off every screen, and one across mon1's corner.
    const RECT across_edge = { 1720, 300, 2120, 600 };
    const RECT across_corner = { -200, -100, 50, 40 };
    const ZEntry theirs1 = { 0, 1, over1, 0 }, theirs2 = { 0, 1, over2, 0 };
    const ZEntry theirs_edge = { 0, 1, edge, 0 };
    const ZEntry theirs_across = { 0, 1, across_edge, 0 };
    const ZEntry theirs_corner = { 0, 1, across_corner, 0 };
    const ZEntry cloaked1 = { 0, 1, over1, 1 };
    const ZEntry cover1 = { 1, 0, mon1, 0 }, cover2 = { 1, 0, mon2, 0 };
    const struct {
        const char *what;
        std::vector<ZEntry> z;  // topmost first
        int above;
    } cases[] = {
        { "ours alone", { cover1, cover2 }, 0 },
        { "theirs below ours", { cover1, cover2, theirs1 }, 0 },
        { "theirs above the main window", { theirs1, cover1, cover2 }, 1 },
        { "theirs between, over the lower one", { cover1, theirs2, cover2 }, 1 },
        { "theirs between, over the upper one only", { cover1, theirs1, cover2 }, 0 },
        { "theirs above, on the other monitor", { theirs2, cover1 }, 0 },
        { "theirs above, touching the edge", { theirs_edge, cover1 }, 0 },
        { "theirs above, across the screen's edge", { theirs_across, cover1 }, 1 },
        { "theirs above, across the screen's corner", { theirs_corner, cover1 }, 1 },
        { "theirs above, across two monitors", { cover1, theirs_across, cover2 }, 1 },
        { "theirs above but cloaked", { cloaked1, cover1, cover2 }, 0 },
        { "cloaked, then one on the screen", { cloaked1, theirs1, cover1 }, 1 },
        { "nothing", {}, 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(foreign_window_above(c.z.data(), (int)c.z.size()), c.above) << c.what;
}

// What the desktop window manager says of a window, as the look reads it.
HRESULT cloak_answer;
DWORD cloak_value;
std::vector<DWORD> cloak_attributes_asked;

HRESULT WINAPI fake_get_window_attribute(HWND, DWORD attribute, PVOID value, DWORD size)
{
    cloak_attributes_asked.push_back(attribute);
    if (size == sizeof(DWORD))
        *(DWORD *)value = cloak_value;
    return cloak_answer;
}

bool has_attribute_entry;

FARPROC cloak_entries(const char *dll, const char *name)
{
    if (has_attribute_entry && strcmp(dll, "dwmapi.dll") == 0 &&
        strcmp(name, "DwmGetWindowAttribute") == 0)
        return (FARPROC)(void *)fake_get_window_attribute;
    return NULL;
}

TEST(StayInFront, Cloaked)
{
    HWND hwnd = GetDesktopWindow();
    // DWM_CLOAKED_APP 1, DWM_CLOAKED_SHELL 2; DWMWA_CLOAKED is 14.
    const struct {
        const char *what;
        bool entry;
        HRESULT answer;
        DWORD value;
        int cloaked;
        size_t asked;
    } cases[] = {
        { "cloaked by the shell", true, S_OK, 2, 1, 1 },
        { "cloaked by its app", true, S_OK, 1, 1, 1 },
        { "not cloaked", true, S_OK, 0, 0, 1 },
        { "the attribute unknown (Windows 7)", true, E_INVALIDARG, 2, 0, 1 },
        { "no desktop window manager", false, S_OK, 2, 0, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        has_attribute_entry = c.entry;
        cloak_answer = c.answer;
        cloak_value = c.value;
        cloak_attributes_asked.clear();
        {
            ScopedSwap find(window_api.find_system_entry, cloak_entries);
            load_cloak_query();
        }
        EXPECT_EQ(window_cloaked(hwnd), c.cloaked);
        ASSERT_EQ(cloak_attributes_asked.size(), c.asked);
        if (c.asked) {
            EXPECT_EQ(cloak_attributes_asked[0], 14u);
        }
    }
    load_cloak_query();
}

// ---- The hook thread on the real system --------------------------------

// A window of this thread with the keyboard focus, counting the keys and
// buttons that reach it.
int keys_seen, buttons_seen;

LRESULT CALLBACK counting_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_KEYDOWN || msg == WM_KEYUP)
        keys_seen++;
    if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP)
        buttons_seen++;
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

void send_key(DWORD vk, DWORD flags)
{
    INPUT in;
    memset(&in, 0, sizeof in);
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = (WORD)vk;
    in.ki.dwFlags = flags;
    SendInput(1, &in, sizeof in);
    flush_events(300, 100);
}

// A key a dialog takes, and a click in the middle of hwnd.
void send_key_and_click(HWND hwnd)
{
    RECT r;
    GetWindowRect(hwnd, &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    INPUT in[4];
    memset(in, 0, sizeof in);
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = '7';
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    in[2].type = in[3].type = INPUT_MOUSE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[3].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(4, in, sizeof in[0]);
    flush_events(300, 100);
}

bool wait_hooks(int wanted)
{
    const ULONGLONG end = GetTickCount64() + 5000;
    while (input_hooks_in_place() != wanted) {
        if (GetTickCount64() > end)
            return false;
        Sleep(10);
    }
    return true;
}

// The hook thread swallows real input while it runs, and ends in order.
TEST(InputHooks, HookThread)
{
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = counting_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "HookTestCounter";
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, wc.lpszClassName, "counter",
                                WS_POPUP | WS_VISIBLE, 50, 50, 300, 200, NULL, NULL,
                                wc.hInstance, NULL);
    ASSERT_TRUE(hwnd);
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    flush_events();

    // Without the hooks the window gets both.
    keys_seen = buttons_seen = 0;
    send_key_and_click(hwnd);
    EXPECT_EQ(keys_seen, 2);
    EXPECT_EQ(buttons_seen, 2);

    ASSERT_EQ(start_input_hooks(), 1);
    ASSERT_TRUE(wait_hooks(2)) << "the hooks are not in place after 5 s";
    keys_seen = buttons_seen = 0;
    send_key_and_click(hwnd);
    EXPECT_EQ(keys_seen, 0);
    EXPECT_EQ(buttons_seen, 0);

    // A dialog of ours in the foreground takes keys and buttons again.
    set_command_dialog(hwnd);
    keys_seen = buttons_seen = 0;
    send_key_and_click(hwnd);
    EXPECT_EQ(keys_seen, 2);
    EXPECT_EQ(buttons_seen, 2);
    // ... but no key it has no use for.
    keys_seen = 0;
    send_key('Q', 0);
    send_key('Q', KEYEVENTF_KEYUP);
    EXPECT_EQ(keys_seen, 0);

    // The dialog ends between a press and its release: the release still
    // comes through, so the key is not left down for every program.
    keys_seen = 0;
    send_key('7', 0);
    set_command_dialog(NULL);
    send_key('7', KEYEVENTF_KEYUP);
    EXPECT_EQ(keys_seen, 2);
    EXPECT_FALSE(GetAsyncKeyState('7') & 0x8000) << "the key was left down";

    // Past a re-install the hooks still swallow.
    Sleep(HOOK_REINSTALL_MS + 200);
    EXPECT_EQ(input_hooks_in_place(), 2);
    keys_seen = buttons_seen = 0;
    send_key_and_click(hwnd);
    EXPECT_EQ(keys_seen, 0);
    EXPECT_EQ(buttons_seen, 0);

    stop_input_hooks();
    EXPECT_EQ(input_hooks_in_place(), 0) << "the thread did not end and remove them";
    keys_seen = buttons_seen = 0;
    send_key_and_click(hwnd);
    EXPECT_EQ(keys_seen, 2);
    EXPECT_EQ(buttons_seen, 2);
    stop_input_hooks();  // a second stop does nothing

    DestroyWindow(hwnd);
    UnregisterClassA(wc.lpszClassName, wc.hInstance);
}

}  // namespace
