#include "input_hooks.h"

#include "display_layout.h"
#include "trace.h"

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

static int is_press(UINT message)
{
    return message == WM_KEYDOWN || message == WM_SYSKEYDOWN ||
           message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN ||
           message == WM_MBUTTONDOWN || message == WM_XBUTTONDOWN;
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

int input_swallowed(const HookEvent *event, const DialogView *dialog,
                    const PassedPresses *passed)
{
    if (is_release(event->message))
        /* A release whose press was swallowed means nothing to the system,
         * which never saw the key go down. */
        return !was_passed(passed, event->vk);
    if (is_key_message(event->message))
        /* WM_SYSKEYDOWN is Alt with a key, or F10: the task switcher,
         * Alt+Esc, Alt+F4, menu mode.  Ctrl makes any key a hot key. */
        return !(dialog->open && dialog->foreground) ||
               event->message != WM_KEYDOWN || event->alt_down ||
               event->ctrl_down || !is_dialog_key(event->vk);
    /* With no dialog to steer to, nothing needs the pointer: its moves are
     * kept too, so no window that got above ours sees it pass (hover,
     * WM_SETCURSOR).  With a dialog up the person must reach it. */
    if (event->message == WM_MOUSEMOVE)
        return !dialog->open;
    return !(dialog->open && dialog->under_point);
}

void note_passed(PassedPresses *passed, const HookEvent *event, int swallowed)
{
    DWORD vk = event->vk;
    if (swallowed || vk == 0 || vk >= 256)
        return;
    unsigned bit = 1u << (vk % 32);
    if (is_press(event->message))
        passed->bits[vk / 32] |= bit;
    else if (is_release(event->message))
        passed->bits[vk / 32] &= ~bit;
}

unsigned ctrl_keys_after(unsigned held, UINT message, DWORD vk)
{
    unsigned bit = vk == VK_LCONTROL ? 1u : vk == VK_RCONTROL ? 2u : 0u;
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)
        return held | bit;
    if (message == WM_KEYUP || message == WM_SYSKEYUP)
        return held & ~bit;
    return held;
}

/* ---------------------------------------------------------------------- */
/* The dialog whose input passes                                          */
/* ---------------------------------------------------------------------- */

/* Written on the user-interface thread, read on the hook thread. */
static HWND volatile dialog_hwnd;

void set_command_dialog(HWND dialog)
{
    InterlockedExchangePointer((PVOID volatile *)&dialog_hwnd, dialog);
}

HWND command_dialog(void)
{
    return (HWND)InterlockedCompareExchangePointer((PVOID volatile *)&dialog_hwnd,
                                                   NULL, NULL);
}

/* The window under a button's point is the dialog or another window of
 * ours that is not a covering window.  The hook thread has no windows, so
 * WindowFromPoint sends no hit test from here: it asks nobody to answer. */
static int ours_under_point(HWND dlg, POINT pt)
{
    HWND root = GetAncestor(WindowFromPoint(pt), GA_ROOT);
    if (!root)
        return 0;
    if (root == dlg)
        return 1;
    DWORD pid = 0;
    GetWindowThreadProcessId(root, &pid);
    return pid == GetCurrentProcessId() && !is_in_window_set(root);
}

/* The dialog as the hook sees it, for this event.  A handle left behind by
 * a dialog that has ended names no visible window, so it counts as none.
 * Only what the decision reads is looked at. */
static DialogView view_dialog(const HookEvent *event)
{
    DialogView view = { 0, 0, 0 };
    HWND dlg = command_dialog();
    if (!dlg || !IsWindowVisible(dlg))
        return view;
    view.open = 1;
    if (is_key_message(event->message))
        view.foreground = GetForegroundWindow() == dlg;
    else if (event->message != WM_MOUSEMOVE && !is_release(event->message))
        view.under_point = ours_under_point(dlg, event->pt);
    return view;
}

/* ---------------------------------------------------------------------- */
/* The hook procedures: they answer at once and never trace               */
/* ---------------------------------------------------------------------- */

/* Written by the hook procedures alone, on the hook thread. */
static unsigned ctrl_held;
static PassedPresses passed_presses;

/* The dialog is looked at only when one was set, and not for a release:
 * with none, the answer needs no call at all. */
static int answer(const HookEvent *event)
{
    DialogView dialog = { 0, 0, 0 };
    if (command_dialog() && !is_release(event->message))
        dialog = view_dialog(event);
    int swallowed = input_swallowed(event, &dialog, &passed_presses);
    note_passed(&passed_presses, event, swallowed);
    return swallowed;
}

LRESULT CALLBACK keyboard_hook(int code, WPARAM wparam, LPARAM lparam)
{
    if (code == HC_ACTION) {
        const KBDLLHOOKSTRUCT *key = (const KBDLLHOOKSTRUCT *)lparam;
        ctrl_held = ctrl_keys_after(ctrl_held, (UINT)wparam, key->vkCode);
        HookEvent event;
        event.message = (UINT)wparam;
        event.vk = key->vkCode;
        event.alt_down = (key->flags & LLKHF_ALTDOWN) != 0;
        event.ctrl_down = ctrl_held != 0;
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
        event.alt_down = event.ctrl_down = 0;
        event.pt = mouse->pt;
        if (answer(&event))
            return 1;
    }
    return CallNextHookEx(NULL, code, wparam, lparam);
}

/* ---------------------------------------------------------------------- */
/* The hook thread                                                        */
/* ---------------------------------------------------------------------- */

/* Made by start_input_hooks, ended and closed by stop_input_hooks, both on
 * the user-interface thread. */
static HANDLE hook_thread;
static HANDLE hook_stop;
/* The hook thread's id, for renew_input_hooks; 0 when none runs. */
static volatile LONG hook_thread_id;

/* Posted to the hook thread by renew_input_hooks. */
#define WM_RENEW_HOOKS (WM_APP + 1)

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
    HHOOK fresh = SetWindowsHookExA(slot->type, slot->proc,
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
    install_hooks();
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
        MSG msg;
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

int start_input_hooks(void)
{
    if (hook_thread)
        return 1;
    InterlockedExchange(&stop_asked, 0);
    hook_stop = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!hook_stop) {
        TRACE("CreateEvent for the input hooks failed: ecode %d",
              (int)GetLastError());
        return 0;
    }
    /* A small stack: the thread runs two short procedures and a wait. */
    DWORD id = 0;
    hook_thread = CreateThread(NULL, 64 * 1024, hook_thread_main, NULL,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (!hook_thread) {
        TRACE("CreateThread for the input hooks failed: ecode %d",
              (int)GetLastError());
        CloseHandle(hook_stop);
        hook_stop = NULL;
        return 0;
    }
    /* Above the user-interface thread, so a busy run never makes the
     * hooks answer late. */
    SetThreadPriority(hook_thread, THREAD_PRIORITY_HIGHEST);
    InterlockedExchange(&hook_thread_id, (LONG)id);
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
     * up; the process then ends it. */
    WaitForSingleObject(hook_thread, HOOK_STOP_WAIT_MS);
    CloseHandle(hook_thread);
    CloseHandle(hook_stop);
    hook_thread = NULL;
    hook_stop = NULL;
    /* What went wrong after the last tick of staying in front. */
    report_input_hook_failures();
}
