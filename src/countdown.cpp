#include "countdown.h"

#include "covering_window.h"
#include "mm_timer.h"
#include "window_api.h"
#include "window_set.h"

volatile LONG secs_left;

/* Returns whether the main window took its request. */
static BOOL post_to_all_windows(UINT msg)
{
    /* Secondary windows first and the main window last: the main window's
     * close ends the program, so it must be the last request handled. */
    int count = window_set_count();
    for (int n = 1; n < count; n++) {
        HWND hwnd = window_set_entry(n);
        if (hwnd)
            window_api.post_window_message(hwnd, msg, 0, 0);
    }
    return window_api.post_window_message(main_hwnd, msg, 0, 0);
}

void countdown_tick(DWORD_PTR)
{
    /* The tick that reaches 0 posts nothing, so the last count shown is 001. */
    if (InterlockedDecrement(&secs_left) <= 0)
        return;
    post_to_all_windows(WM_REPAINT_SCREEN);
}

void timeout_expired(DWORD_PTR)
{
    begin_covering_end();
    /* A full queue refuses the post.  The slot then stays running, so the
     * next firing asks again; the backstop, a little after this firing,
     * closes the windows from the user-interface thread meanwhile. */
    if (post_to_all_windows(WM_CLOSE))
        stop_mm_timer(TIMEOUT_TIMER);
}

UINT backstop_period(int timeout_msec, int expiry_armed)
{
    LONGLONG delay = (LONGLONG)timeout_msec + (expiry_armed ? BACKSTOP_GRACE_MS : 0);
    if (delay < USER_TIMER_MINIMUM)
        return USER_TIMER_MINIMUM;
    if (delay > USER_TIMER_MAXIMUM)
        return USER_TIMER_MAXIMUM;
    return (UINT)delay;
}
