// The input hooks' decision as a table of events and dialog states, the
// Ctrl keys they follow, the z-order rule of staying in front, and the hook
// thread on the real system: what it swallows while it runs and that it
// ends in order.
#include "unit_support.h"

#include "input_hooks.h"
#include "stay_in_front.h"

namespace {

const RECT DIALOG_RECT = { 700, 400, 1000, 560 };
const DialogView NO_DIALOG = { 0, 0, { 0, 0, 0, 0 } };
const DialogView DIALOG_IN_FRONT = { 1, 1, DIALOG_RECT };
const DialogView DIALOG_BEHIND = { 1, 0, DIALOG_RECT };

HookEvent key(UINT message, DWORD vk, int alt = 0, int ctrl = 0)
{
    HookEvent e = { message, vk, alt, ctrl, { 0, 0 } };
    return e;
}

HookEvent mouse(UINT message, int x, int y)
{
    HookEvent e = { message, 0, 0, 0, { x, y } };
    return e;
}

struct SwallowCase {
    const char *what;
    HookEvent event;
    DialogView dialog;
    int swallowed;
};

// clang-format off
const SwallowCase swallow_cases[] = {
    // No dialog: everything, pointer moves too.
    { "plain key down",                key(WM_KEYDOWN, 'A'),                    NO_DIALOG, 1 },
    { "plain key up",                  key(WM_KEYUP, 'A'),                      NO_DIALOG, 1 },
    { "Windows key",                   key(WM_KEYDOWN, VK_LWIN),                NO_DIALOG, 1 },
    { "Alt+Tab",                       key(WM_SYSKEYDOWN, VK_TAB, 1),           NO_DIALOG, 1 },
    { "Ctrl+Esc",                      key(WM_KEYDOWN, VK_ESCAPE, 0, 1),        NO_DIALOG, 1 },
    { "left click",                    mouse(WM_LBUTTONDOWN, 800, 450),         NO_DIALOG, 1 },
    { "right button up",               mouse(WM_RBUTTONUP, 10, 10),             NO_DIALOG, 1 },
    { "wheel",                         mouse(WM_MOUSEWHEEL, 10, 10),            NO_DIALOG, 1 },
    { "sideways wheel",                mouse(WM_MOUSEHWHEEL, 10, 10),           NO_DIALOG, 1 },
    { "X button",                      mouse(WM_XBUTTONDOWN, 10, 10),           NO_DIALOG, 1 },
    { "move",                          mouse(WM_MOUSEMOVE, 10, 10),             NO_DIALOG, 1 },
    // A dialog in the foreground: its keys pass, the system's do not.
    { "dialog: plain key",             key(WM_KEYDOWN, '7'),                    DIALOG_IN_FRONT, 0 },
    { "dialog: key up",                key(WM_KEYUP, '7'),                      DIALOG_IN_FRONT, 0 },
    { "dialog: Tab",                   key(WM_KEYDOWN, VK_TAB),                 DIALOG_IN_FRONT, 0 },
    { "dialog: Escape (Cancel)",       key(WM_KEYDOWN, VK_ESCAPE),              DIALOG_IN_FRONT, 0 },
    { "dialog: Return",                key(WM_KEYDOWN, VK_RETURN),              DIALOG_IN_FRONT, 0 },
    { "dialog: Ctrl itself",           key(WM_KEYDOWN, VK_LCONTROL, 0, 1),      DIALOG_IN_FRONT, 0 },
    { "dialog: Ctrl+A",                key(WM_KEYDOWN, 'A', 0, 1),              DIALOG_IN_FRONT, 0 },
    { "dialog: left Windows key",      key(WM_KEYDOWN, VK_LWIN),                DIALOG_IN_FRONT, 1 },
    { "dialog: right Windows key up",  key(WM_KEYUP, VK_RWIN),                  DIALOG_IN_FRONT, 1 },
    { "dialog: menu key",              key(WM_KEYDOWN, VK_APPS),                DIALOG_IN_FRONT, 1 },
    { "dialog: Alt alone",             key(WM_SYSKEYDOWN, VK_LMENU, 1),         DIALOG_IN_FRONT, 1 },
    { "dialog: Alt+Tab",               key(WM_SYSKEYDOWN, VK_TAB, 1),           DIALOG_IN_FRONT, 1 },
    { "dialog: Alt+Esc",               key(WM_SYSKEYDOWN, VK_ESCAPE, 1),        DIALOG_IN_FRONT, 1 },
    { "dialog: Alt+F4",                key(WM_SYSKEYDOWN, VK_F4, 1),            DIALOG_IN_FRONT, 1 },
    { "dialog: Alt up, flag already clear", key(WM_KEYUP, VK_LMENU),            DIALOG_IN_FRONT, 1 },
    { "dialog: F10 (menu mode)",       key(WM_SYSKEYDOWN, VK_F10),              DIALOG_IN_FRONT, 1 },
    { "dialog: Ctrl+Esc",              key(WM_KEYDOWN, VK_ESCAPE, 0, 1),        DIALOG_IN_FRONT, 1 },
    { "dialog: browser home key",      key(WM_KEYDOWN, VK_BROWSER_HOME),        DIALOG_IN_FRONT, 1 },
    { "dialog: launch mail key",       key(WM_KEYDOWN, VK_LAUNCH_MAIL),         DIALOG_IN_FRONT, 1 },
    { "dialog: sleep key",             key(WM_KEYDOWN, VK_SLEEP),               DIALOG_IN_FRONT, 1 },
    // A dialog that another program took the foreground from: its keys
    // would go to that program.
    { "dialog behind: plain key",      key(WM_KEYDOWN, '7'),                    DIALOG_BEHIND, 1 },
    // The buttons: over the dialog's rectangle only, its edges included on
    // the top-left side only.
    { "dialog: click inside",          mouse(WM_LBUTTONDOWN, 850, 500),         DIALOG_IN_FRONT, 0 },
    { "dialog: button up inside",      mouse(WM_LBUTTONUP, 850, 500),           DIALOG_IN_FRONT, 0 },
    { "dialog: top-left corner",       mouse(WM_LBUTTONDOWN, 700, 400),         DIALOG_IN_FRONT, 0 },
    { "dialog: bottom-right corner",   mouse(WM_LBUTTONDOWN, 999, 559),         DIALOG_IN_FRONT, 0 },
    { "dialog: just right of it",      mouse(WM_LBUTTONDOWN, 1000, 500),        DIALOG_IN_FRONT, 1 },
    { "dialog: just below it",         mouse(WM_LBUTTONDOWN, 850, 560),         DIALOG_IN_FRONT, 1 },
    { "dialog: click outside",         mouse(WM_LBUTTONDOWN, 100, 100),         DIALOG_IN_FRONT, 1 },
    { "dialog: wheel outside",         mouse(WM_MOUSEWHEEL, 100, 100),          DIALOG_IN_FRONT, 1 },
    { "dialog behind: click inside",   mouse(WM_LBUTTONDOWN, 850, 500),         DIALOG_BEHIND, 0 },
    { "dialog: move outside",          mouse(WM_MOUSEMOVE, 100, 100),           DIALOG_IN_FRONT, 0 },
    { "dialog behind: move",           mouse(WM_MOUSEMOVE, 100, 100),           DIALOG_BEHIND, 0 },
};
// clang-format on

TEST(InputHooks, SwallowTable)
{
    for (const SwallowCase &c : swallow_cases)
        EXPECT_EQ(input_swallowed(&c.event, &c.dialog), c.swallowed) << c.what;
}

TEST(InputHooks, CtrlKeysFollowThePhysicalPresses)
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

TEST(StayInFront, ForeignWindowAboveACoveringWindowItOverlaps)
{
    const RECT mon1 = { 0, 0, 1920, 1080 };
    const RECT mon2 = { 1920, 0, 3200, 1024 };
    const RECT over1 = { 100, 100, 500, 400 };
    const RECT over2 = { 2000, 100, 2400, 400 };
    const RECT edge = { 1920, 0, 2000, 80 };  // touches mon1's right edge only
    const ZEntry theirs1 = { 0, 1, over1 }, theirs2 = { 0, 1, over2 };
    const ZEntry theirs_edge = { 0, 1, edge };
    const ZEntry cover1 = { 1, 0, mon1 }, cover2 = { 1, 0, mon2 };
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
        { "nothing", {}, 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(foreign_window_above(c.z.data(), (int)c.z.size()), c.above) << c.what;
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

void send_key_and_click(HWND hwnd)
{
    RECT r;
    GetWindowRect(hwnd, &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    INPUT in[4];
    memset(in, 0, sizeof in);
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = 'Q';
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

TEST(InputHooks, ThreadSwallowsWhileItRunsAndEndsInOrder)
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
    set_command_dialog(NULL);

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
