// The input hooks' decision as a table of events and dialog states, the
// Ctrl keys they follow, the z-order rule of staying in front, and the hook
// thread on the real system: what it swallows while it runs and that it
// ends in order.
#include "unit_support.h"

#include <initializer_list>

#include "input_hooks.h"
#include "registry.h"
#include "resource.h"
#include "timeout.h"
#include "stay_in_front.h"
#include "window_set.h"

namespace {

const DialogView NO_DIALOG = { 0, 0 };
const DialogView DIALOG_IN_FRONT = { 1, 1 };
const DialogView DIALOG_BEHIND = { 1, 0 };

const HookVerdict P = HOOK_PASS, S = HOOK_SWALLOW, D = HOOK_DELIVER;

HookEvent key(UINT message, DWORD vk, int alt = 0, int ctrl = 0, int shift = 0)
{
    HookEvent e = { message, vk, alt, ctrl, shift, { 0, 0 } };
    return e;
}

HookEvent mouse(UINT message, DWORD vk = 0)
{
    HookEvent e = { message, vk, 0, 0, 0, { 850, 500 } };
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

struct VerdictCase {
    const char *what;
    HookEvent event;
    DialogView dialog;
    PassedPresses passed;
    HookVerdict verdict;
};

// clang-format off
const VerdictCase verdict_cases[] = {
    // No dialog: everything, pointer moves too.
    { "plain key down",                key(WM_KEYDOWN, 'A'),                    NO_DIALOG, NONE, S },
    { "plain key up",                  key(WM_KEYUP, 'A'),                      NO_DIALOG, NONE, S },
    { "digit, no dialog",              key(WM_KEYDOWN, '7'),                    NO_DIALOG, NONE, S },
    { "Windows key",                   key(WM_KEYDOWN, VK_LWIN),                NO_DIALOG, NONE, S },
    { "Alt+Tab",                       key(WM_SYSKEYDOWN, VK_TAB, 1),           NO_DIALOG, NONE, S },
    { "Ctrl+Esc",                      key(WM_KEYDOWN, VK_ESCAPE, 0, 1),        NO_DIALOG, NONE, S },
    { "left click",                    mouse(WM_LBUTTONDOWN, VK_LBUTTON),       NO_DIALOG, NONE, S },
    { "left button up",                mouse(WM_LBUTTONUP, VK_LBUTTON),         NO_DIALOG, NONE, S },
    { "right button up",               mouse(WM_RBUTTONUP, VK_RBUTTON),         NO_DIALOG, NONE, S },
    { "wheel",                         mouse(WM_MOUSEWHEEL),                    NO_DIALOG, NONE, S },
    { "sideways wheel",                mouse(WM_MOUSEHWHEEL),                   NO_DIALOG, NONE, S },
    { "X button",                      mouse(WM_XBUTTONDOWN, VK_XBUTTON1),      NO_DIALOG, NONE, S },
    { "move",                          mouse(WM_MOUSEMOVE),                     NO_DIALOG, NONE, S },
    // A dialog in the foreground: the keys it uses are handed to it, no
    // other; none of them goes on to the system.
    { "dialog: digit",                 key(WM_KEYDOWN, '7'),                    DIALOG_IN_FRONT, NONE, D },
    { "dialog: number pad digit",      key(WM_KEYDOWN, VK_NUMPAD5),             DIALOG_IN_FRONT, NONE, D },
    { "dialog: Backspace",             key(WM_KEYDOWN, VK_BACK),                DIALOG_IN_FRONT, NONE, D },
    { "dialog: Delete",                key(WM_KEYDOWN, VK_DELETE),              DIALOG_IN_FRONT, NONE, D },
    { "dialog: up arrow",              key(WM_KEYDOWN, VK_UP),                  DIALOG_IN_FRONT, NONE, D },
    { "dialog: Home",                  key(WM_KEYDOWN, VK_HOME),                DIALOG_IN_FRONT, NONE, D },
    { "dialog: Tab",                   key(WM_KEYDOWN, VK_TAB),                 DIALOG_IN_FRONT, NONE, D },
    { "dialog: Shift+Tab",             key(WM_KEYDOWN, VK_TAB, 0, 0, 1),        DIALOG_IN_FRONT, NONE, D },
    { "dialog: Shift itself",          key(WM_KEYDOWN, VK_LSHIFT, 0, 0, 1),     DIALOG_IN_FRONT, NONE, D },
    { "dialog: Escape (Cancel)",       key(WM_KEYDOWN, VK_ESCAPE),              DIALOG_IN_FRONT, NONE, D },
    { "dialog: Return",                key(WM_KEYDOWN, VK_RETURN),              DIALOG_IN_FRONT, NONE, D },
    { "dialog: Space (a button)",      key(WM_KEYDOWN, VK_SPACE),               DIALOG_IN_FRONT, NONE, D },
    { "dialog: a digit's release",     key(WM_KEYUP, '7'),                      DIALOG_IN_FRONT, NONE, D },
    { "dialog: a letter",              key(WM_KEYDOWN, 'A'),                    DIALOG_IN_FRONT, NONE, S },
    { "dialog: a letter's release",    key(WM_KEYUP, 'A'),                      DIALOG_IN_FRONT, NONE, S },
    { "dialog: Print Screen",          key(WM_KEYDOWN, VK_SNAPSHOT),            DIALOG_IN_FRONT, NONE, S },
    { "dialog: Pause",                 key(WM_KEYDOWN, VK_PAUSE),               DIALOG_IN_FRONT, NONE, S },
    { "dialog: F1",                    key(WM_KEYDOWN, VK_F1),                  DIALOG_IN_FRONT, NONE, S },
    { "dialog: Ctrl itself",           key(WM_KEYDOWN, VK_LCONTROL, 0, 1),      DIALOG_IN_FRONT, NONE, S },
    { "dialog: Ctrl+digit (a hot key)", key(WM_KEYDOWN, '1', 0, 1),             DIALOG_IN_FRONT, NONE, S },
    { "dialog: Ctrl+Esc",              key(WM_KEYDOWN, VK_ESCAPE, 0, 1),        DIALOG_IN_FRONT, NONE, S },
    { "dialog: Ctrl+Shift+Tab",        key(WM_KEYDOWN, VK_TAB, 0, 1, 1),        DIALOG_IN_FRONT, NONE, S },
    { "dialog: left Windows key",      key(WM_KEYDOWN, VK_LWIN),                DIALOG_IN_FRONT, NONE, S },
    { "dialog: right Windows key up",  key(WM_KEYUP, VK_RWIN),                  DIALOG_IN_FRONT, NONE, S },
    { "dialog: menu key",              key(WM_KEYDOWN, VK_APPS),                DIALOG_IN_FRONT, NONE, S },
    { "dialog: Alt alone",             key(WM_SYSKEYDOWN, VK_LMENU, 1),         DIALOG_IN_FRONT, NONE, S },
    { "dialog: Alt+Tab",               key(WM_SYSKEYDOWN, VK_TAB, 1),           DIALOG_IN_FRONT, NONE, S },
    { "dialog: Alt+Esc",               key(WM_SYSKEYDOWN, VK_ESCAPE, 1),        DIALOG_IN_FRONT, NONE, S },
    { "dialog: Alt+digit (Alt code)",  key(WM_SYSKEYDOWN, VK_NUMPAD1, 1),       DIALOG_IN_FRONT, NONE, S },
    { "dialog: Alt+Return released",   key(WM_SYSKEYUP, VK_RETURN, 1),          DIALOG_IN_FRONT, NONE, S },
    { "dialog: F10 (menu mode)",       key(WM_SYSKEYDOWN, VK_F10),              DIALOG_IN_FRONT, NONE, S },
    // Named WM_SYSKEYDOWN by a system that keeps an Alt down that is up
    // (see AltAsTheHookSawIt): the name is no Alt.
    { "dialog: digit named a system key", key(WM_SYSKEYDOWN, '7'),              DIALOG_IN_FRONT, NONE, D },
    { "dialog: its release",           key(WM_SYSKEYUP, '7'),                   DIALOG_IN_FRONT, NONE, D },
    { "dialog: Space named so, behind", key(WM_SYSKEYUP, VK_SPACE),             DIALOG_BEHIND, NONE, D },
    { "dialog: Alt+digit named so, released", key(WM_SYSKEYUP, '7', 1),         DIALOG_IN_FRONT, NONE, S },
    { "dialog: browser home key",      key(WM_KEYDOWN, VK_BROWSER_HOME),        DIALOG_IN_FRONT, NONE, S },
    { "dialog: sleep key",             key(WM_KEYDOWN, VK_SLEEP),               DIALOG_IN_FRONT, NONE, S },
    // A dialog that another program took the foreground from: its key
    // presses were meant for that program, which gets them no more than
    // the dialog does; a release still reaches the dialog, which may have
    // had the press.
    { "dialog behind: digit",          key(WM_KEYDOWN, '7'),                    DIALOG_BEHIND, NONE, S },
    { "dialog behind: Escape",         key(WM_KEYDOWN, VK_ESCAPE),              DIALOG_BEHIND, NONE, S },
    { "dialog behind: Space released", key(WM_KEYUP, VK_SPACE),                 DIALOG_BEHIND, NONE, D },
    // The releases of presses the system saw (down as the hooks went in)
    // go to the system, dialog or not; a press never does.
    { "release of a seen key",         key(WM_KEYUP, VK_RETURN),                NO_DIALOG, presses({ VK_RETURN }), P },
    { "release of a seen Shift, Alt now held", key(WM_SYSKEYUP, VK_LSHIFT, 1),  NO_DIALOG, presses({ VK_LSHIFT }), P },
    { "release of a seen key, dialog up", key(WM_KEYUP, '7'),                   DIALOG_IN_FRONT, presses({ '7' }), P },
    { "release of another key, dialog up", key(WM_KEYUP, '7'),                  DIALOG_IN_FRONT, presses({ '8' }), D },
    { "repeat of a seen key",          key(WM_KEYDOWN, VK_RETURN),              NO_DIALOG, presses({ VK_RETURN }), S },
    { "repeat of a seen digit, dialog up", key(WM_KEYDOWN, '7'),                DIALOG_IN_FRONT, presses({ '7' }), D },
    { "button up of a seen press",     mouse(WM_LBUTTONUP, VK_LBUTTON),         NO_DIALOG, presses({ VK_LBUTTON }), P },
    { "X2 up of a seen X2",            mouse(WM_XBUTTONUP, VK_XBUTTON2),        NO_DIALOG, presses({ VK_XBUTTON2 }), P },
    { "X1 up when X2 was seen",        mouse(WM_XBUTTONUP, VK_XBUTTON1),        NO_DIALOG, presses({ VK_XBUTTON2 }), S },
    // The buttons: the left one goes to the dialog wherever it is, for the
    // delivery to judge the point; the others and the wheels nowhere.
    { "dialog: left press",            mouse(WM_LBUTTONDOWN, VK_LBUTTON),       DIALOG_IN_FRONT, NONE, D },
    { "dialog: left release",          mouse(WM_LBUTTONUP, VK_LBUTTON),         DIALOG_IN_FRONT, NONE, D },
    { "dialog behind: left press",     mouse(WM_LBUTTONDOWN, VK_LBUTTON),       DIALOG_BEHIND, NONE, D },
    { "dialog: double click",          mouse(WM_LBUTTONDBLCLK, VK_LBUTTON),     DIALOG_IN_FRONT, NONE, S },
    { "dialog: right press",           mouse(WM_RBUTTONDOWN, VK_RBUTTON),       DIALOG_IN_FRONT, NONE, S },
    { "dialog: right release",         mouse(WM_RBUTTONUP, VK_RBUTTON),         DIALOG_IN_FRONT, NONE, S },
    { "dialog: middle press",          mouse(WM_MBUTTONDOWN, VK_MBUTTON),       DIALOG_IN_FRONT, NONE, S },
    { "dialog: wheel",                 mouse(WM_MOUSEWHEEL),                    DIALOG_IN_FRONT, NONE, S },
    { "dialog: move",                  mouse(WM_MOUSEMOVE),                     DIALOG_IN_FRONT, NONE, P },
    { "dialog behind: move",           mouse(WM_MOUSEMOVE),                     DIALOG_BEHIND, NONE, P },
};
// clang-format on

TEST(InputHooks, VerdictTable)
{
    for (const VerdictCase &c : verdict_cases)
        EXPECT_EQ(input_verdict(&c.event, &c.dialog, &c.passed), c.verdict) << c.what;
}

// Enter held as the hooks went in: its release passes once and only once,
// and a press the hooks took leaves nothing to let through.
TEST(InputHooks, PassedPresses)
{
    PassedPresses passed = presses({ VK_RETURN, VK_LBUTTON });
    const struct {
        HookEvent event;
        DialogView dialog;
        HookVerdict verdict;
    } steps[] = {
        { key(WM_KEYDOWN, VK_LSHIFT), DIALOG_IN_FRONT, D },
        { key(WM_KEYDOWN, 'A'), NO_DIALOG, S },
        { key(WM_KEYUP, VK_RETURN), NO_DIALOG, P },
        { key(WM_KEYUP, VK_RETURN), NO_DIALOG, S },
        { mouse(WM_LBUTTONUP, VK_LBUTTON), NO_DIALOG, P },
        { key(WM_KEYUP, 'A'), NO_DIALOG, S },
        { key(WM_KEYUP, VK_LSHIFT), NO_DIALOG, S },
        { mouse(WM_LBUTTONUP, VK_LBUTTON), NO_DIALOG, S },
    };
    int i = 0;
    for (const auto &s : steps) {
        HookVerdict verdict = input_verdict(&s.event, &s.dialog, &passed);
        EXPECT_EQ(verdict, s.verdict) << "step " << i;
        note_passed(&passed, &s.event, verdict);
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

// The Ctrl, Shift and Alt keys held follow the physical presses and
// releases.
TEST(InputHooks, HeldKeys)
{
    // (held before, message, key, held after)
    const struct {
        unsigned before;
        UINT message;
        DWORD vk;
        unsigned after;
    } cases[] = {
        { 0, WM_KEYDOWN, VK_LCONTROL, HELD_LCTRL },
        { 0, WM_KEYDOWN, VK_RCONTROL, HELD_RCTRL },
        { HELD_LCTRL, WM_KEYDOWN, VK_RCONTROL, HELD_CTRL },
        { HELD_CTRL, WM_KEYUP, VK_LCONTROL, HELD_RCTRL },
        { HELD_RCTRL, WM_SYSKEYUP, VK_RCONTROL, 0 },  // released with Alt held
        { HELD_LCTRL, WM_SYSKEYDOWN, VK_RCONTROL, HELD_CTRL },
        { 0, WM_KEYDOWN, VK_LSHIFT, HELD_LSHIFT },
        { HELD_LSHIFT, WM_KEYDOWN, VK_RSHIFT, HELD_SHIFT },
        { HELD_SHIFT | HELD_LCTRL, WM_KEYUP, VK_RSHIFT, HELD_LSHIFT | HELD_LCTRL },
        { HELD_LCTRL, WM_KEYDOWN, 'A', HELD_LCTRL },
        { HELD_LSHIFT, WM_KEYUP, VK_TAB, HELD_LSHIFT },
        { 0, WM_KEYUP, VK_LCONTROL, 0 },
        { 0, WM_SYSKEYDOWN, VK_LMENU, HELD_LALT },
        { HELD_LALT, WM_KEYDOWN, VK_RMENU, HELD_ALT },
        { HELD_ALT | HELD_LSHIFT, WM_SYSKEYUP, VK_LMENU, HELD_RALT | HELD_LSHIFT },
        { HELD_RALT, WM_KEYUP, VK_RMENU, 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(held_keys_after(c.before, c.message, c.vk), c.after)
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

// A window of this thread, counting the keys and buttons that reach it,
// and what the hooks hand it when it stands for a dialog.
int keys_seen, buttons_seen, handed_keys, handed_buttons;

LRESULT CALLBACK counting_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR)
        keys_seen++;
    if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP)
        buttons_seen++;
    if (msg == WM_DIALOG_INPUT) {
        if (wparam == WM_KEYDOWN || wparam == WM_KEYUP)
            handed_keys++;
        else
            handed_buttons++;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

void send_inputs(std::initializer_list<INPUT> inputs)
{
    for (INPUT in : inputs)
        SendInput(1, &in, sizeof in);
    flush_events(300, 100);
}

INPUT key_input(DWORD vk, DWORD flags = 0)
{
    INPUT in;
    memset(&in, 0, sizeof in);
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = (WORD)vk;
    in.ki.dwFlags = flags;
    return in;
}

INPUT button_input(DWORD flags)
{
    INPUT in;
    memset(&in, 0, sizeof in);
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    return in;
}

// A key pressed and released, and a click in the middle of hwnd.
void send_key_and_click(HWND hwnd)
{
    RECT r;
    GetWindowRect(hwnd, &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    send_inputs({ key_input('7'), key_input('7', KEYEVENTF_KEYUP),
                  button_input(MOUSEEVENTF_LEFTDOWN), button_input(MOUSEEVENTF_LEFTUP) });
}

template <typename F> bool wait_for(F done, DWORD ms = 5000)
{
    const ULONGLONG end = GetTickCount64() + ms;
    while (!done()) {
        if (GetTickCount64() > end)
            return false;
        Sleep(10);
    }
    return true;
}

// A topmost window of this thread that counts what reaches it.
class CountingWindow {
public:
    explicit CountingWindow(RECT r)
    {
        WNDCLASSA wc;
        memset(&wc, 0, sizeof wc);
        wc.lpfnWndProc = counting_proc;
        wc.hInstance = GetModuleHandleA(NULL);
        wc.lpszClassName = "HookTestCounter";
        RegisterClassA(&wc);
        hwnd = CreateWindowExA(WS_EX_TOPMOST, wc.lpszClassName, "counter", WS_POPUP | WS_VISIBLE,
                               r.left, r.top, r.right - r.left, r.bottom - r.top, NULL, NULL,
                               wc.hInstance, NULL);
        flush_events();
    }
    ~CountingWindow()
    {
        DestroyWindow(hwnd);
        UnregisterClassA("HookTestCounter", GetModuleHandleA(NULL));
    }
    void to_front()
    {
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
        flush_events();
    }
    HWND hwnd;
};

void reset_counts() { keys_seen = buttons_seen = handed_keys = handed_buttons = 0; }

// The hook thread swallows real input while it runs, hands a dialog its
// own, and ends in order.
TEST(InputHooks, HookThread)
{
    CountingWindow counter({ 50, 50, 350, 250 });
    ASSERT_TRUE(counter.hwnd);
    counter.to_front();

    // Without the hooks the window gets both.
    reset_counts();
    send_key_and_click(counter.hwnd);
    EXPECT_EQ(keys_seen, 3);  // down, character, up
    EXPECT_EQ(buttons_seen, 2);

    ASSERT_EQ(start_input_hooks(), 1);
    // In place as soon as the start returns: the covering windows come
    // after it.
    EXPECT_EQ(input_hooks_in_place(), 2);
    reset_counts();
    send_key_and_click(counter.hwnd);
    EXPECT_EQ(keys_seen + buttons_seen + handed_keys + handed_buttons, 0);

    // A dialog of ours in the foreground is handed its key and its click;
    // nothing of them reaches it, or anything else, the system's way.
    set_command_dialog(counter.hwnd);
    reset_counts();
    send_key_and_click(counter.hwnd);
    EXPECT_EQ(keys_seen + buttons_seen, 0);
    EXPECT_EQ(handed_keys, 2);
    EXPECT_EQ(handed_buttons, 2);
    // ... but no key it has no use for.
    reset_counts();
    send_inputs({ key_input('Q'), key_input('Q', KEYEVENTF_KEYUP) });
    EXPECT_EQ(keys_seen + handed_keys, 0);
    set_command_dialog(NULL);
    EXPECT_FALSE(GetAsyncKeyState('7') & 0x8000) << "the system saw a key go down";

    // Past a re-install the hooks still swallow.
    Sleep(HOOK_REINSTALL_MS + 200);
    EXPECT_EQ(input_hooks_in_place(), 2);
    reset_counts();
    send_key_and_click(counter.hwnd);
    EXPECT_EQ(keys_seen + buttons_seen + handed_keys + handed_buttons, 0);

    stop_input_hooks();
    EXPECT_EQ(input_hooks_in_place(), 0) << "the thread did not end and remove them";
    reset_counts();
    send_key_and_click(counter.hwnd);
    EXPECT_EQ(keys_seen, 3);
    EXPECT_EQ(buttons_seen, 2);
    stop_input_hooks();  // a second stop does nothing
}

// Alt as the hook procedure itself saw it, whatever the system says of
// it: a dialog key is the dialog's once the hook has seen Alt come up,
// though the system (which may mark a held modifier down as the focus
// moves, after its release) names every key with Alt; and not while the
// hook saw Alt held, though the system (which never saw the swallowed
// press) names it plainly.
TEST(InputHooks, AltAsTheHookSawIt)
{
    CountingWindow dialog({ 50, 50, 350, 250 });
    ASSERT_TRUE(dialog.hwnd);
    dialog.to_front();
    ASSERT_EQ(GetForegroundWindow(), dialog.hwnd);
    set_command_dialog(dialog.hwnd);
    const DWORD A = LLKHF_ALTDOWN, UP = LLKHF_UP;
    const struct {
        const char *what;
        UINT message;
        DWORD vk;
        DWORD flags;
        int handed;
    } events[] = {
        { "a digit", WM_KEYDOWN, '7', 0, 1 },
        { "Alt down", WM_SYSKEYDOWN, VK_LMENU, A, 0 },
        { "a digit, the system never saw Alt", WM_KEYDOWN, '7', 0, 0 },
        { "Escape, so too", WM_KEYDOWN, VK_ESCAPE, 0, 0 },
        { "Alt up", WM_KEYUP, VK_LMENU, UP, 0 },
        { "a digit, the system marks Alt down", WM_SYSKEYDOWN, '7', A, 1 },
        { "its release", WM_SYSKEYUP, '7', A | UP, 1 },
        { "Right Alt down", WM_SYSKEYDOWN, VK_RMENU, A, 0 },
        { "a digit with it", WM_SYSKEYDOWN, '8', A, 0 },
        { "Right Alt up", WM_SYSKEYUP, VK_RMENU, A | UP, 0 },
        { "a digit again", WM_SYSKEYDOWN, '8', A, 1 },
    };
    for (const auto &e : events) {
        KBDLLHOOKSTRUCT key;
        memset(&key, 0, sizeof key);
        key.vkCode = e.vk;
        key.flags = e.flags;
        reset_counts();
        EXPECT_NE(keyboard_hook(HC_ACTION, e.message, (LPARAM)&key), 0) << e.what << " passed";
        flush_events(50, 10);
        EXPECT_EQ(handed_keys, e.handed) << e.what;
    }
    set_command_dialog(NULL);
}

// ---- The hook thread through the seam ------------------------------------

// Every install through the seam is counted; from the call numbered
// hold_from on, each waits until release is set.
volatile LONG installs;
LONG hold_from;
volatile LONG held;
HANDLE release;

HHOOK WINAPI counting_install(int type, HOOKPROC proc, HINSTANCE module, DWORD thread)
{
    LONG n = InterlockedIncrement(&installs);
    if (hold_from && n >= hold_from) {
        InterlockedExchange(&held, 1);
        WaitForSingleObject(release, 30000);
    }
    return SetWindowsHookExA(type, proc, module, thread);
}

HHOOK WINAPI refused_install(int, HOOKPROC, HINSTANCE, DWORD)
{
    InterlockedIncrement(&installs);
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}

class HookSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        installs = 0;
        hold_from = 0;
        held = 0;
        release = CreateEventA(NULL, TRUE, FALSE, NULL);
        start_trace_recording();
    }
    void TearDown() override
    {
        SetEvent(release);
        stop_input_hooks();
        // A thread that was held ends once released.
        EXPECT_TRUE(wait_for([] { return input_hooks_in_place() == 0; }));
        stop_trace_recording();
        CloseHandle(release);
    }
};

// Windows may take a slow hook out without a word: both are put in again,
// once a HOOK_REINSTALL_MS, as long as the thread runs.
TEST_F(HookSeam, PutInAgain)
{
    ScopedSwap install(window_api.install_input_hook, counting_install);
    ASSERT_EQ(start_input_hooks(), 1);
    EXPECT_EQ(installs, 2) << "both hooks in before the start returns";
    EXPECT_TRUE(wait_for([] { return installs >= 6; }, 4 * HOOK_REINSTALL_MS + 3000))
        << "installs after " << 4 * HOOK_REINSTALL_MS + 3000 << " ms: " << installs;
    EXPECT_EQ(input_hooks_in_place(), 2);
}

// Hooks refused: each refusal traced once, from this thread, however often
// they are tried again; the run goes on without them.
TEST_F(HookSeam, Refused)
{
    ScopedSwap install(window_api.install_input_hook, refused_install);
    ASSERT_EQ(start_input_hooks(), 1);
    EXPECT_EQ(input_hooks_in_place(), 0);
    EXPECT_TRUE(wait_for([] { return installs >= 4; }, 2 * HOOK_REINSTALL_MS + 3000));
    stop_input_hooks();
    const char *const expected[] = {
        "report_input_hook_failures: SetWindowsHookEx for the keyboard failed: ecode 5",
        "report_input_hook_failures: SetWindowsHookEx for the mouse failed: ecode 5",
        NULL,
    };
    Lines lines;
    for (const auto &line : traced)
        lines.push_back(without_line_number(line, "input_hooks.cpp"));
    EXPECT_TRUE(same_lines(lines_of(expected), lines));
}

DWORD WINAPI stop_on_a_thread(void *)
{
    stop_input_hooks();
    return 0;
}

// A hook thread held up (in a re-install here; on Windows any call can
// hang) neither holds the start nor the close: each waits its bound and
// the run goes on.
TEST_F(HookSeam, HeldUp)
{
    ScopedSwap install(window_api.install_input_hook, counting_install);
    hold_from = 3;  // the first re-install
    ASSERT_EQ(start_input_hooks(), 1);
    ASSERT_TRUE(wait_for([] { return held != 0; }, 2 * HOOK_REINSTALL_MS + 3000));

    HANDLE stopper = CreateThread(NULL, 0, stop_on_a_thread, NULL, 0, NULL);
    ASSERT_TRUE(stopper);
    DWORD waited = WaitForSingleObject(stopper, 10 * HOOK_STOP_WAIT_MS);
    EXPECT_EQ(waited, (DWORD)WAIT_OBJECT_0) << "the close waits for a held hook thread";
    SetEvent(release);
    WaitForSingleObject(stopper, 30000);
    CloseHandle(stopper);
}

HHOOK WINAPI never_returning_install(int, HOOKPROC, HINSTANCE, DWORD)
{
    InterlockedIncrement(&installs);
    WaitForSingleObject(release, 30000);
    SetLastError(ERROR_TIMEOUT);
    return NULL;
}

TEST_F(HookSeam, HeldAtTheStart)
{
    ScopedSwap install(window_api.install_input_hook, never_returning_install);
    ULONGLONG t0 = GetTickCount64();
    ASSERT_EQ(start_input_hooks(), 1);
    ULONGLONG took = GetTickCount64() - t0;
    EXPECT_LT(took, 10ull * HOOK_START_WAIT_MS) << "the start waits for a held hook thread";
    SetEvent(release);
}

DWORD WINAPI release_after(void *ms)
{
    Sleep((DWORD)(UINT_PTR)ms);
    SetEvent(release);
    return 0;
}

// A hook thread that gets no processor between putting its keyboard hook
// in and its first wait (held here at the mouse install) is still asked
// about a key typed then: Wine passes by the hook of a thread that has no
// message queue yet.
TEST_F(HookSeam, StarvedBeforeItsFirstWait)
{
    CountingWindow counter({ 50, 50, 350, 250 });
    ASSERT_TRUE(counter.hwnd);
    counter.to_front();
    ScopedSwap install(window_api.install_input_hook, counting_install);
    hold_from = 2;
    ASSERT_EQ(start_input_hooks(), 1);
    ASSERT_TRUE(wait_for([] { return held != 0; }));
    ASSERT_EQ(input_hooks_in_place(), 1);

    // The key waits for the held thread's answer, which comes once it runs.
    HANDLE releaser = CreateThread(NULL, 0, release_after, (void *)200, 0, NULL);
    ASSERT_TRUE(releaser);
    reset_counts();
    send_inputs({ key_input('7'), key_input('7', KEYEVENTF_KEYUP) });
    EXPECT_EQ(keys_seen, 0) << "a key passed the keyboard hook of a held thread";
    WaitForSingleObject(releaser, 30000);
    CloseHandle(releaser);
}

// ---- A real dialog handed real input --------------------------------------

INPUT press(DWORD vk) { return key_input(vk); }
INPUT lift(DWORD vk) { return key_input(vk, KEYEVENTF_KEYUP); }

std::vector<INPUT> taps(std::initializer_list<DWORD> vks)
{
    std::vector<INPUT> out;
    for (DWORD vk : vks) {
        out.push_back(press(vk));
        out.push_back(lift(vk));
    }
    return out;
}

std::vector<INPUT> operator+(std::vector<INPUT> a, const std::vector<INPUT> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void send_all(const std::vector<INPUT> &inputs)
{
    for (INPUT in : inputs) {
        SendInput(1, &in, sizeof in);
        flush_events(50, 10);
    }
    flush_events(300, 100);
}

std::string text_of(HWND hwnd)
{
    char text[64] = "";
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

// Timer Setup up as a command brings it up, in the foreground, its field
// empty and focused, with the hooks in.
class DialogDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        h_instance = GetModuleHandleA(NULL);
        saved_setting = si_timeout.cur_setting;
        saved_timeout = timeout_msec;
        dlg = CreateDialogParamA(h_instance, MAKEINTRESOURCEA(IDD_TIMER_SETUP), NULL,
                                 timer_setup_dlg_proc, 0);
        ASSERT_TRUE(dlg);
        ASSERT_EQ(command_dialog(), dlg);
        field = GetDlgItem(dlg, IDC_TIMER_SETUP_SECONDS);
        SetForegroundWindow(dlg);
        SetWindowTextA(field, "");
        SetFocus(field);
        flush_events();
        ASSERT_EQ(start_input_hooks(), 1);
    }
    void TearDown() override
    {
        stop_input_hooks();
        set_command_dialog(NULL);
        DestroyWindow(dlg);
        flush_events();
        si_timeout.cur_setting = saved_setting;
        timeout_msec = saved_timeout;
    }
    // The dialog ends by hiding itself (EndDialog).
    bool up() { return IsWindowVisible(dlg) != 0; }
    int focus_id() { return GetDlgCtrlID(GetFocus()); }
    void click_at(POINT pt)
    {
        SetCursorPos(pt.x, pt.y);
        send_all({ button_input(MOUSEEVENTF_LEFTDOWN), button_input(MOUSEEVENTF_LEFTUP) });
    }
    POINT middle_of(int id)
    {
        RECT r;
        GetWindowRect(GetDlgItem(dlg, id), &r);
        return { (r.left + r.right) / 2, (r.top + r.bottom) / 2 };
    }

    HWND dlg = NULL, field = NULL;
    int saved_setting = 0, saved_timeout = 0;
};

// Typed keys, each as a person types them, and where they leave the dialog.
struct TypedCase {
    const char *what;
    std::vector<INPUT> keys;
    bool up;             // the dialog is still up
    const char *text;    // the field's text then
    int focus;           // the control with the focus then, while up
};

const TypedCase typed_cases[] = {
    { "digits into the field", taps({ '7', '3' }), true, "73", IDC_TIMER_SETUP_SECONDS },
    { "number pad digits", taps({ VK_NUMPAD5, VK_NUMPAD0 }), true, "50", IDC_TIMER_SETUP_SECONDS },
    { "Backspace", taps({ '7', '3', VK_BACK }), true, "7", IDC_TIMER_SETUP_SECONDS },
    { "Home, then a digit before", taps({ '7', VK_HOME, '4' }), true, "47", IDC_TIMER_SETUP_SECONDS },
    { "Tab to OK", taps({ VK_TAB }), true, "", IDOK },
    { "Tab twice to Cancel", taps({ VK_TAB, VK_TAB }), true, "", IDCANCEL },
    { "Tab, then Shift+Tab back to the field",
      taps({ VK_TAB }) + std::vector<INPUT>{ press(VK_LSHIFT) } + taps({ VK_TAB }) +
          std::vector<INPUT>{ lift(VK_LSHIFT) } + taps({ '4' }),
      true, "4", IDC_TIMER_SETUP_SECONDS },
    { "a letter", taps({ 'A' }), true, "", IDC_TIMER_SETUP_SECONDS },
    { "Ctrl+Escape is no Escape",
      std::vector<INPUT>{ press(VK_LCONTROL) } + taps({ VK_ESCAPE }) +
          std::vector<INPUT>{ lift(VK_LCONTROL) },
      true, "", IDC_TIMER_SETUP_SECONDS },
    { "Ctrl+7 is no 7",
      std::vector<INPUT>{ press(VK_LCONTROL) } + taps({ '7' }) +
          std::vector<INPUT>{ lift(VK_LCONTROL) },
      true, "", IDC_TIMER_SETUP_SECONDS },
    { "Alt+Escape is no Escape",
      std::vector<INPUT>{ press(VK_LMENU) } + taps({ VK_ESCAPE }) +
          std::vector<INPUT>{ lift(VK_LMENU) },
      true, "", IDC_TIMER_SETUP_SECONDS },
    { "Alt+7 is no 7",
      std::vector<INPUT>{ press(VK_LMENU) } + taps({ '7' }) + std::vector<INPUT>{ lift(VK_LMENU) },
      true, "", IDC_TIMER_SETUP_SECONDS },
    { "Escape cancels", taps({ VK_ESCAPE }), false, "", 0 },
    { "Enter takes the field", taps({ '9', VK_RETURN }), false, "9", 0 },
    { "Space on OK", taps({ '8', VK_TAB, VK_SPACE }), false, "8", 0 },
};

TEST_F(DialogDelivery, TypedKeys)
{
    for (const TypedCase &c : typed_cases) {
        SCOPED_TRACE(c.what);
        if (!up())
            ShowWindow(dlg, SW_SHOW);
        SetForegroundWindow(dlg);
        SetWindowTextA(field, "");
        SetFocus(field);
        flush_events();
        send_all(c.keys);
        EXPECT_EQ(up(), c.up);
        EXPECT_EQ(text_of(field), c.text);
        if (c.up) {
            EXPECT_EQ(focus_id(), c.focus);
        }
    }
    // Of the cases that pressed OK, the last one's value was taken.
    EXPECT_EQ(si_timeout.cur_setting, 8);
}

// The thread's key state keeps a modifier down that is up (as Wine's can
// after the focus moved while it was held): the keys the hook delivers are
// still handled as the hook saw them, plain.
TEST_F(DialogDelivery, ModifierKeptDown)
{
    const DWORD kept[] = { VK_CONTROL, VK_SHIFT, VK_MENU };
    for (DWORD vk : kept) {
        SCOPED_TRACE(vk);
        SetWindowTextA(field, "");
        SetFocus(field);
        BYTE state[256];
        ASSERT_TRUE(GetKeyboardState(state));
        state[vk] |= 0x80;
        ASSERT_TRUE(SetKeyboardState(state));
        flush_events();
        send_all(taps({ '7', '3', VK_BACK, '4' }));
        EXPECT_EQ(text_of(field), "74");
        EXPECT_FALSE(GetKeyState((int)vk) & 0x8000) << "still down for the dialog";
    }
}

// Another window in the foreground: the person types for it, and the keys
// go neither to it (the hooks keep them) nor to the dialog.
TEST_F(DialogDelivery, AnotherWindowInFront)
{
    CountingWindow other({ 20, 20, 120, 120 });
    other.to_front();
    ASSERT_NE(GetForegroundWindow(), dlg);
    reset_counts();
    send_all(taps({ '7', '3', VK_ESCAPE }));
    EXPECT_EQ(text_of(field), "");
    EXPECT_TRUE(up());
    EXPECT_EQ(keys_seen, 0);
}

// A click is judged where the program delivers it: on the dialog it
// presses what lies under it there, whatever window stands above; beside
// the dialog it presses nothing.
TEST_F(DialogDelivery, Clicks)
{
    RECT cancel;
    GetWindowRect(GetDlgItem(dlg, IDCANCEL), &cancel);
    RECT over = cancel;
    InflateRect(&over, 4, 4);
    CountingWindow above(over);
    ASSERT_EQ(WindowFromPoint(middle_of(IDCANCEL)), above.hwnd);

    reset_counts();
    RECT d;
    GetWindowRect(dlg, &d);
    click_at({ d.right + 40, d.bottom + 40 });
    EXPECT_TRUE(up()) << "a click beside the dialog";
    click_at(middle_of(IDC_TIMER_SETUP_SECONDS));
    EXPECT_TRUE(up());
    EXPECT_EQ(focus_id(), IDC_TIMER_SETUP_SECONDS);
    click_at(middle_of(IDCANCEL));
    EXPECT_FALSE(up()) << "the click on Cancel, under another window";
    EXPECT_EQ(buttons_seen, 0) << "a click reached the window above the dialog";
}

TEST_F(DialogDelivery, ClickOnOk)
{
    send_all(taps({ '1', '2' }));
    click_at(middle_of(IDOK));
    EXPECT_FALSE(up());
    EXPECT_EQ(si_timeout.cur_setting, 12);
}

}  // namespace
