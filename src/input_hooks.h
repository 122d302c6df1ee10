/*
 * Keys and buttons swallowed wherever the focus is: low-level keyboard and
 * mouse hooks on a thread of their own, from the moment the windows are up
 * until cleaning ends.  A covering window swallows only what reaches it;
 * these take input before any window does, so a window that got the focus
 * or climbed above ours gets nothing either, and neither does the shell
 * (the Windows key, Alt+Tab, Ctrl+Esc).  While a command's dialog is up,
 * input meant for it passes.
 */
#ifndef WIPEGUARD_INPUT_HOOKS_H
#define WIPEGUARD_INPUT_HOOKS_H

#include <windows.h>

/* ---- The decision: a pure function of the event and the dialog ---- */

/* One event as a low-level hook sees it.  message is the hook's wParam
 * (WM_KEYDOWN, WM_SYSKEYUP, WM_LBUTTONDOWN, WM_MOUSEWHEEL, ...). */
typedef struct HookEvent {
    UINT message;
    /* Keys: the virtual key, whether Alt is held (the hook's own flag),
     * whether either Ctrl key is held (see ctrl_keys_after). */
    DWORD vk;
    int alt_down;
    int ctrl_down;
    /* Mouse: where, in screen coordinates. */
    POINT pt;
} HookEvent;

/* What the hook knows of a command's dialog at that moment. */
typedef struct DialogView {
    int open;         /* a dialog of ours is up */
    int foreground;   /* ... and it is the foreground window */
    RECT rect;        /* its window rectangle, when open */
} DialogView;

/* 1 when the event must go no further.  Every key and every button and
 * wheel event is swallowed, and so is a pointer move unless a dialog is
 * up; while a dialog is up, ordinary keys pass when it is the foreground
 * window and buttons pass over its rectangle.  Keys that ask the system or
 * the shell for something are swallowed even then. */
int input_swallowed(const HookEvent *event, const DialogView *dialog);

/* Which Ctrl keys are held (bit 0 left, bit 1 right) after a key event,
 * from the physical presses and releases, whether they were swallowed or
 * not. */
unsigned ctrl_keys_after(unsigned held, UINT message, DWORD vk);

/* ---- The dialog whose input passes ---- */

/* Set by a dialog as it comes up, set back by the command when its dialog
 * has ended (to the dialog of an outer command, or NULL).  Read by the hook
 * thread and by staying in front. */
void set_command_dialog(HWND dialog);
HWND command_dialog(void);

/* ---- The hook thread ---- */

/* How often the hooks are put in again: Windows removes a hook that it
 * judges slow without a word, and a removal cannot be detected. */
#define HOOK_REINSTALL_MS 1000
/* How long the close waits for the hook thread to end. */
#define HOOK_STOP_WAIT_MS 500

/* Starts the thread that installs both hooks and pumps their calls.  A
 * thread that cannot be made, or a hook that cannot be installed, is traced
 * once; the run goes on either way.  1 when the thread was started. */
int start_input_hooks(void);

/* Removes the hooks and ends their thread, waiting at most
 * HOOK_STOP_WAIT_MS for it.  Harmless when nothing runs. */
void stop_input_hooks(void);

/* How many of the two hooks are in place now (the thread installs them
 * shortly after it starts). */
int input_hooks_in_place(void);

/* The hook procedures, for the benchmark that times them. */
LRESULT CALLBACK keyboard_hook(int code, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK mouse_hook(int code, WPARAM wparam, LPARAM lparam);

#endif
