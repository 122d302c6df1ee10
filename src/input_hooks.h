/*
 * Keys and buttons swallowed wherever the focus is: low-level keyboard and
 * mouse hooks on a thread of their own, from before the windows are up
 * until cleaning ends.  A covering window swallows only what reaches it;
 * these take input before any window does, so a window that got the focus
 * or climbed above ours gets nothing either, and neither does the shell
 * (the Windows key, Alt+Tab, Ctrl+Esc).  They go in before the first
 * covering window is shown.  While a command's dialog is up (window_set.h),
 * the input meant for it is still taken here and handed to the dialog by the
 * program itself, so the system, and any other program's hot key, never
 * sees it.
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
    /* Keys: whether either Alt, Ctrl or Shift key is held (see
     * held_keys_after). */
    int alt_down;
    int ctrl_down;
    int shift_down;
    /* Mouse: where, in screen coordinates. */
    POINT pt;
} HookEvent;

/* What the hook knows of a command's dialog at that moment. */
typedef struct DialogView {
    int open;         /* a dialog of ours is up */
    int foreground;   /* ... and it is the foreground window */
} DialogView;

/* The keys and buttons whose press the system has seen, by virtual key:
 * those that were down when the hooks went in (the key or click that
 * started the program, say).  The system records a key as down only when
 * its press passes the hooks, so the release of such a press must pass
 * too, or the key stays down for every program. */
typedef struct PassedPresses {
    unsigned bits[256 / 32];
} PassedPresses;

/* What the hook does with an event. */
enum HookVerdict {
    HOOK_PASS,      /* on to the system */
    HOOK_SWALLOW,   /* no further */
    /* no further, and handed to the dialog by the program itself
     * (deliver_dialog_input), so that no other program's hot key or hook
     * further down can take it and a click cannot land on a window that
     * got above the dialog */
    HOOK_DELIVER,
};

/* Nothing passes but the release of a press the system has seen, and
 * pointer moves while a dialog is up (the person must reach it).  While a
 * dialog is up, the keys its fields and buttons use (see is_dialog_key)
 * pressed with neither Ctrl nor Alt (as event says, whatever the message's
 * name) are delivered to it when it is the foreground window, and their
 * releases whenever it is up (as WM_SYSKEYUP only without Alt); so are the
 * left button's presses and releases, wherever they are: the dialog takes
 * only those on itself.  Everything else is swallowed. */
enum HookVerdict input_verdict(const HookEvent *event, const DialogView *dialog,
                               const PassedPresses *passed);

/* The presses the system has seen once event was answered: a release
 * that passed is taken out. */
void note_passed(PassedPresses *passed, const HookEvent *event,
                 enum HookVerdict verdict);

/* The keys a dialog of ours takes: digits (the period is a number of
 * seconds), Backspace, Delete, the arrows, Home, End, Tab and Shift (for
 * Shift+Tab), Enter, Escape and Space (the buttons); none with Ctrl. */
int is_dialog_key(DWORD vk);

/* The virtual key of a mouse button event (the hook's message and the
 * high word of its mouseData for X buttons), 0 for moves and wheels. */
DWORD button_key(UINT message, DWORD mouse_data);

/* Which Ctrl, Shift and Alt keys are held after a key event, from the
 * physical presses and releases the hook has seen, swallowed or not.  The
 * system's own record is no guide, either way.  It never sees a swallowed
 * key, so after a swallowed Alt it sends the next key as a plain
 * WM_KEYDOWN, without its Alt flag.  And it can hold a key that is up:
 * Wine's X11 driver marks a modifier held as the X focus moves down in the
 * system's key state, with no event for the hook, sometimes only after the
 * hook has seen the key come up (the window that got the focus read the
 * move late), and the release that follows is swallowed here; the system
 * then names every later key WM_SYSKEYDOWN, with LLKHF_ALTDOWN, until the
 * next move of the focus. */
#define HELD_LCTRL  1u
#define HELD_RCTRL  2u
#define HELD_LSHIFT 4u
#define HELD_RSHIFT 8u
#define HELD_LALT   16u
#define HELD_RALT   32u
#define HELD_CTRL   (HELD_LCTRL | HELD_RCTRL)
#define HELD_SHIFT  (HELD_LSHIFT | HELD_RSHIFT)
#define HELD_ALT    (HELD_LALT | HELD_RALT)
unsigned held_keys_after(unsigned held, UINT message, DWORD vk);

/* ---- The dialog whose input is delivered ---- */

/* Posted by the hook thread to the dialog for each event it delivers
 * (wParam the hook's message, lParam what deliver_dialog_input reads);
 * both dialog procedures hand it on to deliver_dialog_input. */
#define WM_DIALOG_INPUT (WM_APP + 1)

/* On the user-interface thread: does with a delivered key what the dialog
 * manager does with a typed one (Tab and Shift+Tab move the focus, Enter
 * and Escape press the default button and Cancel, the rest goes to the
 * control with the focus), with Shift as the hook saw it and Ctrl and Alt
 * up, in the thread's key state too, which the system may keep otherwise
 * (see held_keys_after); a left button
 * goes to the dialog's control under the point, or to the one that took
 * the press, and one beside the dialog to nothing. */
void deliver_dialog_input(HWND dlg, WPARAM wparam, LPARAM lparam);

/* ---- The hook thread ---- */

/* How often the hooks are put in again: Windows removes a hook that it
 * judges slow without a word, and a removal cannot be detected. */
#define HOOK_REINSTALL_MS 1000
/* How long start-up waits for the hooks to go in before it shows the
 * covering windows anyway, and how long the close waits for the hook
 * thread to end. */
#define HOOK_START_WAIT_MS 1000
#define HOOK_STOP_WAIT_MS 500

/* Starts the thread that installs both hooks and pumps their calls, and
 * waits until it has tried to put them in (at most HOOK_START_WAIT_MS), so
 * that no key typed once a covering window is up gets past.  A thread that
 * cannot be made, or a hook that cannot be installed, is traced once; the
 * run goes on either way.  1 when the thread was started. */
int start_input_hooks(void);

/* Removes the hooks and ends their thread, waiting at most
 * HOOK_STOP_WAIT_MS for it.  Harmless when nothing runs. */
void stop_input_hooks(void);

/* Asks the hook thread to put both hooks in again now, ahead of any hook
 * another program put in since; harmless when nothing runs.  From any
 * thread; it only posts. */
void renew_input_hooks(void);

/* How many of the two hooks are in place now. */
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
