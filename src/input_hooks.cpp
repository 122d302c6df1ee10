#include "input_hooks.h"

#include "trace.h"

/* ---------------------------------------------------------------------- */
/* The decision                                                           */
/* ---------------------------------------------------------------------- */

static int is_key_message(UINT message)
{
    return message == WM_KEYDOWN || message == WM_KEYUP ||
           message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
}

/* Keys the system or the shell acts on, whatever window has the focus. */
static int is_system_key(const HookEvent *event)
{
    /* The system makes WM_SYSKEY* of every key typed with Alt held, and of
     * F10 and Alt alone: the task switcher, Alt+Esc, Alt+F4, menu mode. */
    if (event->message == WM_SYSKEYDOWN || event->message == WM_SYSKEYUP ||
        event->alt_down)
        return 1;
    switch (event->vk) {
    case VK_LWIN: case VK_RWIN:   /* Start; a tablet's Windows button too */
    case VK_APPS:                 /* the context menu key */
    case VK_MENU: case VK_LMENU: case VK_RMENU:
    case VK_SLEEP:
        return 1;
    case VK_ESCAPE:               /* Ctrl+Esc opens Start, Ctrl+Shift+Esc */
        return event->ctrl_down;  /* the task manager; Esc alone is Cancel */
    default:
        /* The browser, volume, media and launcher keys. */
        return event->vk >= VK_BROWSER_BACK && event->vk <= VK_LAUNCH_APP2;
    }
}

static int point_in(RECT r, POINT pt)
{
    return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
}

int input_swallowed(const HookEvent *event, const DialogView *dialog)
{
    if (is_key_message(event->message))
        return !(dialog->open && dialog->foreground) || is_system_key(event);
    /* With no dialog to steer to, nothing needs the pointer: its moves are
     * kept too, so no window that got above ours sees it pass (hover,
     * WM_SETCURSOR).  With a dialog up the person must reach it. */
    if (event->message == WM_MOUSEMOVE)
        return !dialog->open;
    return !(dialog->open && point_in(dialog->rect, event->pt));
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

/* The dialog as the hook sees it.  A handle left behind by a dialog that
 * has ended names no visible window, so it counts as none. */
static DialogView view_dialog(int want_foreground)
{
    DialogView view = { 0, 0, { 0, 0, 0, 0 } };
    HWND dlg = command_dialog();
    if (!dlg || !IsWindowVisible(dlg) || !GetWindowRect(dlg, &view.rect))
        return view;
    view.open = 1;
    view.foreground = want_foreground && GetForegroundWindow() == dlg;
    return view;
}

/* ---------------------------------------------------------------------- */
/* The hook procedures: they answer at once and never trace               */
/* ---------------------------------------------------------------------- */

/* Written by the keyboard hook alone, on the hook thread. */
static unsigned ctrl_held;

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
        /* The dialog is looked at only when one was set: with none, the
         * answer needs no call at all. */
        DialogView dialog = { 0, 0, { 0, 0, 0, 0 } };
        if (command_dialog())
            dialog = view_dialog(1);
        if (input_swallowed(&event, &dialog))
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
        event.vk = 0;
        event.alt_down = event.ctrl_down = 0;
        event.pt = mouse->pt;
        DialogView dialog = { 0, 0, { 0, 0, 0, 0 } };
        if (command_dialog())
            dialog = view_dialog(0);
        if (input_swallowed(&event, &dialog))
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

typedef struct HookSlot {
    int type;
    HOOKPROC proc;
    const char *what;
    HHOOK hook;
    int reported;    /* its failure was traced already */
} HookSlot;

/* Written by the hook thread, read by anyone. */
static volatile LONG hooks_in_place;

/* Only the hook thread touches these while it runs. */
static HookSlot hook_slots[2] = {
    { WH_KEYBOARD_LL, keyboard_hook, "keyboard", NULL, 0 },
    { WH_MOUSE_LL, mouse_hook, "mouse", NULL, 0 },
};

/* The new hook goes in before the old one comes out, so no event falls in
 * between; it also goes first in the chain, ahead of any hook another
 * program put in after ours. */
static void install_hook(HookSlot *slot)
{
    HHOOK fresh = SetWindowsHookExA(slot->type, slot->proc,
                                    GetModuleHandleA(NULL), 0);
    if (!fresh) {
        if (!slot->reported)
            TRACE("SetWindowsHookEx for the %s failed: ecode %d", slot->what,
                  (int)GetLastError());
        slot->reported = 1;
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

/* Does nothing but install, pump and re-install: the hooks are called in
 * this thread's message waits, so nothing else may hold it up. */
static DWORD WINAPI hook_thread_main(LPVOID)
{
    for (HookSlot &slot : hook_slots)
        install_hook(&slot);
    DWORD installed = GetTickCount();
    for (;;) {
        DWORD since = GetTickCount() - installed;
        DWORD wait = since >= HOOK_REINSTALL_MS ? 0 : HOOK_REINSTALL_MS - since;
        DWORD woke = MsgWaitForMultipleObjects(1, &hook_stop, FALSE, wait,
                                               QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED)
            break;
        if (woke == WAIT_TIMEOUT) {
            for (HookSlot &slot : hook_slots)
                install_hook(&slot);
            installed = GetTickCount();
        }
        /* The hook calls arrive as sent messages, handled in here. */
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    remove_hooks();
    return 0;
}

int input_hooks_in_place(void)
{
    return (int)InterlockedCompareExchange(&hooks_in_place, 0, 0);
}

int start_input_hooks(void)
{
    if (hook_thread)
        return 1;
    hook_stop = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!hook_stop) {
        TRACE("CreateEvent for the input hooks failed: ecode %d",
              (int)GetLastError());
        return 0;
    }
    /* A small stack: the thread runs two short procedures and a wait. */
    hook_thread = CreateThread(NULL, 64 * 1024, hook_thread_main, NULL,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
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
    return 1;
}

void stop_input_hooks(void)
{
    if (!hook_thread)
        return;
    SetEvent(hook_stop);
    /* Bounded: a thread that does not end in time must not hold the close
     * up; the process then ends it. */
    WaitForSingleObject(hook_thread, HOOK_STOP_WAIT_MS);
    CloseHandle(hook_thread);
    CloseHandle(hook_stop);
    hook_thread = NULL;
    hook_stop = NULL;
}
