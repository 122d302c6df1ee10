#include "input_hooks.h"

#include <string.h>

#include "trace.h"
#include "window_api.h"
#include "window_set.h"

/* ---------------------------------------------------------------------- */
/* The decision                                                           */
/* ---------------------------------------------------------------------- */

static int is_key_message(UINT message)
{
    return message == WM_KEYDOWN || message == WM_KEYUP ||
           message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
}

static int is_release(UINT message)
{
    return message == WM_KEYUP || message == WM_SYSKEYUP ||
           message == WM_LBUTTONUP || message == WM_RBUTTONUP ||
           message == WM_MBUTTONUP || message == WM_XBUTTONUP;
}

static int was_passed(const PassedPresses *passed, DWORD vk)
{
    return vk < 256 && (passed->bits[vk / 32] >> (vk % 32) & 1u);
}

int is_dialog_key(DWORD vk)
{
    if ((vk >= '0' && vk <= '9') || (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9))
        return 1;
    switch (vk) {
    case VK_BACK: case VK_DELETE:
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN:
    case VK_HOME: case VK_END:
    case VK_TAB: case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT:
    case VK_RETURN: case VK_ESCAPE: case VK_SPACE:
        return 1;
    default:
        return 0;
    }
}

DWORD button_key(UINT message, DWORD mouse_data)
{
    switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: return VK_LBUTTON;
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: return VK_RBUTTON;
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: return VK_MBUTTON;
    case WM_XBUTTONDOWN: case WM_XBUTTONUP:
        return HIWORD(mouse_data) == XBUTTON2 ? VK_XBUTTON2 : VK_XBUTTON1;
    default:
        return 0;
    }
}

enum HookVerdict input_verdict(const HookEvent *event, const DialogView *dialog,
                               const PassedPresses *passed)
{
    if (is_release(event->message)) {
        if (was_passed(passed, event->vk))
            return HOOK_PASS;
        /* A release whose press was swallowed means nothing to the system,
         * which never saw the key go down; the dialog gets its own keys'
         * releases (Space clicks a button as it comes up), whoever has the
         * foreground by then. */
        int key_up = event->message == WM_KEYUP ||
                     (event->message == WM_SYSKEYUP && !event->alt_down);
        if (dialog->open && ((key_up && is_dialog_key(event->vk)) ||
                             event->message == WM_LBUTTONUP))
            return HOOK_DELIVER;
        return HOOK_SWALLOW;
    }
    if (is_key_message(event->message))
        /* Alt is the task switcher, Alt+Esc, Alt+F4, menu mode; Ctrl makes
         * any key a hot key.  Alt is judged by alt_down, not by the name
         * WM_SYSKEYDOWN, which follows the system's record of Alt (and F10,
         * which is no dialog key).  A key typed while another program has
         * the foreground was meant for that program, not for the dialog. */
        return dialog->open && dialog->foreground &&
                       (event->message == WM_KEYDOWN || event->message == WM_SYSKEYDOWN) &&
                       !event->alt_down && !event->ctrl_down && is_dialog_key(event->vk)
                   ? HOOK_DELIVER
                   : HOOK_SWALLOW;
    /* With no dialog to steer to, nothing needs the pointer: its moves are
     * kept too, so no window that got above ours sees it pass (hover,
     * WM_SETCURSOR).  With a dialog up the person must reach it. */
    if (event->message == WM_MOUSEMOVE)
        return dialog->open ? HOOK_PASS : HOOK_SWALLOW;
    /* The left button is all the dialogs need.  Where it lands is for the
     * delivery to judge, on the dialog's own thread: here the window under
     * the point may change before the system would deliver the click. */
    return dialog->open && event->message == WM_LBUTTONDOWN ? HOOK_DELIVER : HOOK_SWALLOW;
}

void note_passed(PassedPresses *passed, const HookEvent *event, enum HookVerdict verdict)
{
    DWORD vk = event->vk;
    if (verdict != HOOK_PASS || vk == 0 || vk >= 256)
        return;
    if (is_release(event->message))
        passed->bits[vk / 32] &= ~(1u << (vk % 32));
}

unsigned held_keys_after(unsigned held, UINT message, DWORD vk)
{
    unsigned bit = 0;
    switch (vk) {
    case VK_LCONTROL: bit = HELD_LCTRL; break;
    case VK_RCONTROL: bit = HELD_RCTRL; break;
    case VK_LSHIFT:   bit = HELD_LSHIFT; break;
    case VK_RSHIFT:   bit = HELD_RSHIFT; break;
    case VK_LMENU:    bit = HELD_LALT; break;
    case VK_RMENU:    bit = HELD_RALT; break;
    default:          break;
    }
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)
        return held | bit;
    if (message == WM_KEYUP || message == WM_SYSKEYUP)
        return held & ~bit;
    return held;
}

/* ---------------------------------------------------------------------- */
/* The dialog whose input is delivered                                    */
/* ---------------------------------------------------------------------- */

/* The dialog as the hook sees it, for this event.  A handle left behind by
 * a dialog that has ended names no visible window, so it counts as none.
 * Only what the decision reads is looked at: the foreground for a key
 * press alone. */
static DialogView view_dialog(const HookEvent *event)
{
    DialogView view = { 0, 0 };
    HWND dlg = command_dialog();
    if (!dlg || !IsWindowVisible(dlg))
        return view;
    view.open = 1;
    if (is_key_message(event->message) && !is_release(event->message))
        view.foreground = GetForegroundWindow() == dlg;
    return view;
}

static int is_ours(HWND dlg, HWND hwnd)
{
    return hwnd && (hwnd == dlg || IsChild(dlg, hwnd));
}

/* The lParam of a typed key's message: one repeat, its scan code, and for
 * a release the previous state and the transition. */
static LPARAM key_message_lparam(DWORD vk, int release)
{
    LPARAM lp = 1 | (LPARAM)(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC) & 0xFF) << 16;
    if (release)
        lp |= (LPARAM)3u << 30;
    return lp;
}

static void set_modifier(BYTE *state, int vk, int down)
{
    state[vk] = (BYTE)((state[vk] & ~0x80) | (down ? 0x80 : 0));
}

/* The controls, the dialog manager and TranslateMessage read the modifiers
 * from the thread's key state, which never saw a swallowed Shift go down,
 * and which the system can keep down long after a release the hook
 * swallowed (see held_keys_after): a Ctrl kept there would make every digit
 * Ctrl+digit, a Shift a sign.  They are set as the hook saw them. */
static void set_thread_modifiers(int shift)
{
    BYTE state[256];
    if (!GetKeyboardState(state))
        return;
    BYTE before[256];
    memcpy(before, state, sizeof state);
    set_modifier(state, VK_SHIFT, shift);
    set_modifier(state, VK_LSHIFT, shift);
    set_modifier(state, VK_RSHIFT, 0);
    const int up[] = { VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_MENU, VK_LMENU, VK_RMENU };
    for (int vk : up)
        set_modifier(state, vk, 0);
    if (memcmp(before, state, sizeof state))
        SetKeyboardState(state);
}

static void deliver_key(HWND dlg, UINT message, DWORD vk, int shift)
{
    set_thread_modifiers(shift);
    HWND focus = GetFocus();
    if (!is_ours(dlg, focus))
        focus = dlg;
    /* The dialog manager reads Shift from the thread's key state, which
     * never saw the swallowed Shift: the move is made here instead. */
    if (vk == VK_TAB) {
        if (message == WM_KEYDOWN) {
            HWND next = GetNextDlgTabItem(dlg, focus == dlg ? NULL : focus, shift);
            if (next)
                SendMessageA(dlg, WM_NEXTDLGCTL, (WPARAM)next, TRUE);
        }
        return;
    }
    /* The hook sees VK_NUMPADn only while Num Lock is on, but the thread's
     * key state, which makes the character, may not know it is. */
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        vk = '0' + (vk - VK_NUMPAD0);
    MSG msg;
    memset(&msg, 0, sizeof msg);
    msg.hwnd = focus;
    msg.message = message;
    msg.wParam = vk;
    msg.lParam = key_message_lparam(vk, message == WM_KEYUP);
    msg.time = GetTickCount();
    GetCursorPos(&msg.pt);
    /* Enter, Escape and the arrows between buttons as the dialog manager
     * takes them; anything else it translates (a digit into its character)
     * and dispatches to the control with the focus. */
    if (!IsDialogMessageA(dlg, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

/* A press goes to the control under the point, as the system would send
 * it, and brings the dialog to the front as a click would; its release to
 * whichever window of the dialog took the press (a button that captured
 * the mouse clicks only when released over itself).  A point beside the
 * dialog presses nothing: whatever lies there, another program's window
 * above ours included, gets nothing either. */
static void deliver_button(HWND dlg, UINT message, POINT pt)
{
    HWND target = NULL;
    if (message == WM_LBUTTONUP) {
        target = GetCapture();
        if (!is_ours(dlg, target))
            return;
    } else {
        RECT client;
        POINT in_client = pt;
        GetClientRect(dlg, &client);
        ScreenToClient(dlg, &in_client);
        if (!PtInRect(&client, in_client))
            return;
        target = ChildWindowFromPointEx(dlg, in_client, CWP_SKIPINVISIBLE |
                                                            CWP_SKIPDISABLED |
                                                            CWP_SKIPTRANSPARENT);
        if (!target)
            target = dlg;
        if (GetForegroundWindow() != dlg)
            SetForegroundWindow(dlg);
    }
    POINT at = pt;
    ScreenToClient(target, &at);
    SendMessageA(target, message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0,
                 MAKELPARAM(at.x, at.y));
}

void deliver_dialog_input(HWND dlg, WPARAM wparam, LPARAM lparam)
{
    UINT message = (UINT)wparam;
    if (message == WM_KEYDOWN || message == WM_KEYUP) {
        deliver_key(dlg, message, LOWORD(lparam), HIWORD(lparam) != 0);
    } else if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) {
        POINT pt = { (SHORT)LOWORD(lparam), (SHORT)HIWORD(lparam) };
        deliver_button(dlg, message, pt);
    }
}

/* ---------------------------------------------------------------------- */
/* The hook procedures: they answer at once and never trace               */
/* ---------------------------------------------------------------------- */

/* Written by the hook procedures alone, on the hook thread (and by the
 * thread before it puts the hooks in). */
static unsigned keys_held;
static PassedPresses passed_presses;

/* What the hook hands the dialog with WM_DIALOG_INPUT: for a key, the
 * virtual key in the low word and whether Shift was held in the high one;
 * for the left button, the point in screen coordinates. */
static LPARAM delivered(const HookEvent *event)
{
    if (is_key_message(event->message))
        return MAKELPARAM(event->vk, event->shift_down ? 1 : 0);
    return MAKELPARAM(event->pt.x, event->pt.y);
}

/* 1 when the event goes no further.  The dialog is looked at only when
 * one was set: with none, the answer needs no call at all.  A post refused
 * (the dialog gone, its queue full) loses that one event, which is still
 * swallowed. */
static int answer(const HookEvent *event)
{
    DialogView dialog = { 0, 0 };
    HWND dlg = command_dialog();
    if (dlg)
        dialog = view_dialog(event);
    enum HookVerdict verdict = input_verdict(event, &dialog, &passed_presses);
    note_passed(&passed_presses, event, verdict);
    if (verdict == HOOK_DELIVER) {
        /* A key delivered had no Alt, whatever the system named it. */
        UINT message = event->message == WM_SYSKEYDOWN ? WM_KEYDOWN
                       : event->message == WM_SYSKEYUP ? WM_KEYUP
                                                       : event->message;
        PostMessageA(dlg, WM_DIALOG_INPUT, message, delivered(event));
    }
    return verdict != HOOK_PASS;
}

LRESULT CALLBACK keyboard_hook(int code, WPARAM wparam, LPARAM lparam)
{
    if (code == HC_ACTION) {
        const KBDLLHOOKSTRUCT *key = (const KBDLLHOOKSTRUCT *)lparam;
        keys_held = held_keys_after(keys_held, (UINT)wparam, key->vkCode);
        HookEvent event;
        event.message = (UINT)wparam;
        event.vk = key->vkCode;
        event.alt_down = (keys_held & HELD_ALT) != 0;
        event.ctrl_down = (keys_held & HELD_CTRL) != 0;
        event.shift_down = (keys_held & HELD_SHIFT) != 0;
        event.pt.x = event.pt.y = 0;
        if (answer(&event))
            return 1;
    }
    return CallNextHookEx(NULL, code, wparam, lparam);
}

LRESULT CALLBACK mouse_hook(int code, WPARAM wparam, LPARAM lparam)
{
    if (code == HC_ACTION) {
        const MSLLHOOKSTRUCT *mouse = (const MSLLHOOKSTRUCT *)lparam;
        HookEvent event;
        event.message = (UINT)wparam;
        event.vk = button_key(event.message, mouse->mouseData);
        event.alt_down = event.ctrl_down = event.shift_down = 0;
        event.pt = mouse->pt;
        if (answer(&event))
            return 1;
    }
    return CallNextHookEx(NULL, code, wparam, lparam);
}

/* The keys and buttons down as the hooks go in were pressed for the
 * system (Enter on the program's shortcut, the click that started it):
 * their releases pass, and a Ctrl or Shift held counts as held. */
static void note_keys_down(void)
{
    memset(&passed_presses, 0, sizeof passed_presses);
    keys_held = 0;
    for (DWORD vk = 1; vk < 256; vk++) {
        if (!(GetAsyncKeyState((int)vk) & 0x8000))
            continue;
        passed_presses.bits[vk / 32] |= 1u << (vk % 32);
        keys_held = held_keys_after(keys_held, WM_KEYDOWN, vk);
    }
}

/* ---------------------------------------------------------------------- */
/* The hook thread                                                        */
/* ---------------------------------------------------------------------- */

/* Made by start_input_hooks, ended and closed by stop_input_hooks, both on
 * the user-interface thread.  hook_ready is set by the thread once it has
 * tried to put the hooks in. */
static HANDLE hook_thread;
static HANDLE hook_stop;
/* The hook thread's id, for renew_input_hooks; 0 when none runs. */
static volatile LONG hook_thread_id;

/* Posted to the hook thread by renew_input_hooks. */
#define WM_RENEW_HOOKS (WM_APP + 1)
static HANDLE hook_ready;

/* A failure is recorded here by the hook thread, the first time only, and
 * traced by report_input_hook_failures on the user-interface thread. */
typedef struct Failure {
    volatile LONG recorded;  /* set once, by the hook thread */
    volatile LONG due;       /* recorded and not traced yet */
    volatile LONG ecode;
} Failure;

typedef struct HookSlot {
    int type;
    HOOKPROC proc;
    const char *what;
    HHOOK hook;
    Failure failure;
} HookSlot;

/* Written by the hook thread, read by anyone. */
static volatile LONG hooks_in_place;

/* Only the hook thread touches these while it runs, but for failure. */
static HookSlot hook_slots[2] = {
    { WH_KEYBOARD_LL, keyboard_hook, "keyboard", NULL, { 0, 0, 0 } },
    { WH_MOUSE_LL, mouse_hook, "mouse", NULL, { 0, 0, 0 } },
};
static Failure wait_failure;

/* Set by stop_input_hooks beside the event, for a thread whose wait on the
 * event has failed. */
static volatile LONG stop_asked;

/* While the wait fails, the thread pumps this often instead: the hooks
 * still answer, a little later, and are put in again as before. */
#define HOOK_PUMP_FALLBACK_MS 10

static void record_failure(Failure *failure, DWORD ecode)
{
    if (InterlockedExchange(&failure->recorded, 1))
        return;
    InterlockedExchange(&failure->ecode, (LONG)ecode);
    InterlockedExchange(&failure->due, 1);
}

static int take_failure(Failure *failure, int *ecode)
{
    if (!InterlockedExchange(&failure->due, 0))
        return 0;
    *ecode = (int)InterlockedCompareExchange(&failure->ecode, 0, 0);
    return 1;
}

void report_input_hook_failures(void)
{
    int ecode;
    for (HookSlot &slot : hook_slots)
        if (take_failure(&slot.failure, &ecode))
            TRACE("SetWindowsHookEx for the %s failed: ecode %d", slot.what, ecode);
    if (take_failure(&wait_failure, &ecode))
        TRACE("MsgWaitForMultipleObjects for the input hooks failed: ecode %d", ecode);
}

/* The new hook goes in before the old one comes out, so no event falls in
 * between; it also goes first in the chain, ahead of any hook another
 * program put in after ours. */
static void install_hook(HookSlot *slot)
{
    HHOOK fresh = window_api.install_input_hook(slot->type, slot->proc,
                                                GetModuleHandleA(NULL), 0);
    if (!fresh) {
        record_failure(&slot->failure, GetLastError());
        return;
    }
    if (slot->hook)
        UnhookWindowsHookEx(slot->hook);
    else
        InterlockedIncrement(&hooks_in_place);
    slot->hook = fresh;
}

static void remove_hooks(void)
{
    for (HookSlot &slot : hook_slots) {
        if (slot.hook) {
            UnhookWindowsHookEx(slot.hook);
            InterlockedDecrement(&hooks_in_place);
        }
        slot.hook = NULL;
    }
}

static void install_hooks(void)
{
    for (HookSlot &slot : hook_slots)
        install_hook(&slot);
}

/* Does nothing but install, pump and re-install: the hooks are called in
 * this thread's message waits, so nothing else may hold it up.  The
 * re-install goes by the clock, not by how the wait ended: a storm of input
 * would otherwise wake every wait before it times out. */
static DWORD WINAPI hook_thread_main(LPVOID)
{
    /* The message queue first: Wine passes by a low-level hook whose thread
     * has none yet, and a thread that gets no processor between its install
     * and its first wait would have none while the covers come up. */
    MSG msg;
    PeekMessageA(&msg, NULL, WM_USER, WM_USER, PM_NOREMOVE);
    note_keys_down();
    install_hooks();
    SetEvent(hook_ready);
    DWORD installed = GetTickCount();
    int waiting_fails = 0;
    while (!InterlockedCompareExchange(&stop_asked, 0, 0)) {
        DWORD since = GetTickCount() - installed;
        DWORD wait = since >= HOOK_REINSTALL_MS ? 0 : HOOK_REINSTALL_MS - since;
        if (waiting_fails) {
            Sleep(wait < HOOK_PUMP_FALLBACK_MS ? wait : HOOK_PUMP_FALLBACK_MS);
        } else {
            DWORD woke = MsgWaitForMultipleObjects(1, &hook_stop, FALSE, wait,
                                                   QS_ALLINPUT);
            if (woke == WAIT_OBJECT_0)
                break;
            if (woke == WAIT_FAILED) {
                record_failure(&wait_failure, GetLastError());
                waiting_fails = 1;
            }
        }
        if (GetTickCount() - installed >= HOOK_REINSTALL_MS) {
            install_hooks();
            installed = GetTickCount();
        }
        /* The hook calls arrive as sent messages, handled in here. */
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_RENEW_HOOKS && !msg.hwnd) {
                install_hooks();
                installed = GetTickCount();
            }
            DispatchMessageA(&msg);
        }
    }
    remove_hooks();
    return 0;
}

void renew_input_hooks(void)
{
    /* A post to a thread that has not made its queue yet is refused; the
     * thread installs its hooks first thing then anyway. */
    DWORD id = (DWORD)InterlockedCompareExchange(&hook_thread_id, 0, 0);
    if (id)
        PostThreadMessageA(id, WM_RENEW_HOOKS, 0, 0);
}

int input_hooks_in_place(void)
{
    return (int)InterlockedCompareExchange(&hooks_in_place, 0, 0);
}

static void close_hook_events(void)
{
    CloseHandle(hook_stop);
    CloseHandle(hook_ready);
    hook_stop = hook_ready = NULL;
}

int start_input_hooks(void)
{
    if (hook_thread)
        return 1;
    InterlockedExchange(&stop_asked, 0);
    hook_stop = CreateEventA(NULL, TRUE, FALSE, NULL);
    hook_ready = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!hook_stop || !hook_ready) {
        TRACE("CreateEvent for the input hooks failed: ecode %d",
              (int)GetLastError());
        close_hook_events();
        return 0;
    }
    /* A small stack: the thread runs two short procedures and a wait.
     * Made suspended, so that it runs above the user-interface thread from
     * its first instruction and a busy run never makes the hooks late. */
    DWORD id = 0;
    hook_thread = CreateThread(NULL, 64 * 1024, hook_thread_main, NULL,
                               STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED,
                               &id);
    if (!hook_thread) {
        TRACE("CreateThread for the input hooks failed: ecode %d",
              (int)GetLastError());
        close_hook_events();
        return 0;
    }
    SetThreadPriority(hook_thread, THREAD_PRIORITY_HIGHEST);
    InterlockedExchange(&hook_thread_id, (LONG)id);
    ResumeThread(hook_thread);
    /* The covering windows wait for the hooks: a key typed once one is
     * shown must find them in.  Bounded, and a thread that ended (or a
     * hook refused) lets the run go on without them. */
    HANDLE either[2] = { hook_ready, hook_thread };
    WaitForMultipleObjects(2, either, FALSE, HOOK_START_WAIT_MS);
    report_input_hook_failures();
    return 1;
}

void stop_input_hooks(void)
{
    if (!hook_thread)
        return;
    InterlockedExchange(&hook_thread_id, 0);
    InterlockedExchange(&stop_asked, 1);
    SetEvent(hook_stop);
    /* Bounded: a thread that does not end in time must not hold the close
     * up; the process then ends it.  Until then its events stay open for
     * it. */
    if (WaitForSingleObject(hook_thread, HOOK_STOP_WAIT_MS) == WAIT_OBJECT_0)
        close_hook_events();
    else
        hook_stop = hook_ready = NULL;
    CloseHandle(hook_thread);
    hook_thread = NULL;
    /* What went wrong after the last tick of staying in front. */
    report_input_hook_failures();
}
