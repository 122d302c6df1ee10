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
    /* Keys: the virtual key.  Buttons: the button's virtual key (VK_LBUTTON,
     * VK_XBUTTON2, ...; see button_key), 0 for moves and wheels. */
    DWORD vk;
    /* Keys: whether Alt is held (the hook's own flag), whether either Ctrl
     * key is held (see ctrl_keys_after). */
    int alt_down;
    int ctrl_down;
    /* Mouse: where, in screen coordinates. */
    POINT pt;
} HookEvent;

/* What the hook knows of a command's dialog at that moment. */
typedef struct DialogView {
    int open;         /* a dialog of ours is up */
    int foreground;   /* ... and it is the foreground window */
    /* Buttons: the window under the event's point is the dialog or another
     * window of ours that covers nothing (a menu, a list dropping down). */
    int under_point;
} DialogView;

/* The keys and buttons whose press went through, by virtual key.  The
 * system records a key as down only when its press passes the hooks, so
 * the release of such a press must pass too, whatever has happened since
 * (the dialog ended at that very press), or the key stays down for every
 * program. */
typedef struct PassedPresses {
    unsigned bits[256 / 32];
} PassedPresses;

/* 1 when the event must go no further.  The release of a press that went
 * through always passes.  Otherwise every key and every button and wheel
 * event is swallowed, and so is a pointer move unless a dialog is up;
 * while a dialog is up, the keys its fields and buttons use (see
 * is_dialog_key) pass when it is the foreground window, and buttons pass
 * over it.  Any other key could reach the system, the shell or another
 * program's hot key, even with the dialog in front. */
int input_swallowed(const HookEvent *event, const DialogView *dialog,
                    const PassedPresses *passed);

/* The presses that went through once event was answered swallowed or
 * not: a press that passed is added, a release that passed taken out. */
void note_passed(PassedPresses *passed, const HookEvent *event, int swallowed);

/* The keys a dialog of ours takes: digits (the period is a number of
 * seconds), Backspace, Delete, the arrows, Home, End, Tab and Shift (for
 * Shift+Tab), Enter, Escape and Space (the buttons); none with Ctrl. */
int is_dialog_key(DWORD vk);

/* The virtual key of a mouse button event (the hook's message and the
 * high word of its mouseData for X buttons), 0 for moves and wheels. */
DWORD button_key(UINT message, DWORD mouse_data);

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

/* Asks the hook thread to put both hooks in again now, ahead of any hook
 * another program put in since; harmless when nothing runs.  From any
 * thread; it only posts. */
void renew_input_hooks(void);

/* How many of the two hooks are in place now (the thread installs them
 * shortly after it starts). */
int input_hooks_in_place(void);

/* Traces, once each, what went wrong on the hook thread since the last
 * call (a hook that could not be installed, a wait that failed).  The hook
 * thread records and never traces: a debugger that holds the trace would
 * hold every key waiting for the other hook.  Called on the user-interface
 * thread, by staying in front's tick and by stop_input_hooks. */
void report_input_hook_failures(void);

/* The hook procedures, for the benchmark that times them. */
LRESULT CALLBACK keyboard_hook(int code, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK mouse_hook(int code, WPARAM wparam, LPARAM lparam);

#endif
