#include "stay_in_front.h"

#include "input_hooks.h"
#include "trace.h"
#include "window_api.h"
#include "window_set.h"

/* ---------------------------------------------------------------------- */
/* What stands above the covering windows                                 */
/* ---------------------------------------------------------------------- */

/* Any overlap counts, not only a window wholly inside a cover: a window
 * that lies across a monitor's edge takes the touches on its part. */
static int rects_overlap(RECT a, RECT b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom &&
           b.top < a.bottom;
}

int foreign_window_above(const ZEntry *z, int count)
{
    for (int i = 0; i < count; i++) {
        if (!z[i].foreign || z[i].cloaked)
            continue;
        for (int j = i + 1; j < count; j++)
            if (z[j].ours && rects_overlap(z[i].rect, z[j].rect))
                return 1;
    }
    return 0;
}

/* DWMWA_CLOAKED, from Windows 8; older systems answer the query with an
 * error, which reads as not cloaked. */
enum { CLOAKED_ATTRIBUTE = 14 };

typedef HRESULT (WINAPI *GetWindowAttributeProc)(HWND hwnd, DWORD attribute, PVOID value,
                                                 DWORD size);
/* Loaded by load_cloak_query on the user-interface thread; null where the
 * system has no desktop window manager. */
static GetWindowAttributeProc get_window_attribute;

void load_cloak_query(void)
{
    get_system_entry(get_window_attribute, "dwmapi.dll", "DwmGetWindowAttribute");
}

/* IsWindowVisible is true for a cloaked window, which is not on the
 * screen: without this a cloaked shell window above ours would have the
 * covers restacked at every look for nothing. */
int window_cloaked(HWND hwnd)
{
    DWORD cloaked = 0;
    return get_window_attribute &&
           SUCCEEDED(get_window_attribute(hwnd, CLOAKED_ATTRIBUTE, &cloaked, sizeof cloaked)) &&
           cloaked != 0;
}

static int is_covering_window(HWND hwnd)
{
    return hwnd && is_in_window_set(hwnd);
}

/* The walk stops once every covering window has been met: what lies below
 * the lowest of them cannot be above any.  The bound keeps a desktop of
 * thousands of windows from making one look long. */
enum { Z_WALK_MOST = 512 };
/* Hidden windows are passed over without an entry, so they get a bound of
 * their own. */
enum { Z_WALK_STEPS_MOST = 8 * Z_WALK_MOST };

/* The z-order from the top as far as the lowest covering window: the
 * covering windows, in their order, into covers (the number found is
 * returned through found), and whether a foreign window is above one of
 * them. */
static int look_at_z_order(HWND covers[MAX_WINDOWS], int *found)
{
    static ZEntry z[Z_WALK_MOST];
    int count = 0, ours = 0;
    DWORD our_pid = GetCurrentProcessId();
    /* An entry left empty by a window that could not be made is no window
     * to wait for: the walk would go on to the bottom. */
    int present = 0;
    int count_now = window_set_count();
    for (int n = 0; n < count_now; n++)
        present += window_of(n) != NULL;
    int steps = 0;
    for (HWND w = GetTopWindow(NULL);
         w && count < Z_WALK_MOST && ours < present && steps < Z_WALK_STEPS_MOST;
         w = GetWindow(w, GW_HWNDNEXT), steps++) {
        if (!IsWindowVisible(w))
            continue;
        ZEntry *e = &z[count];
        e->ours = is_covering_window(w);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        e->foreign = pid != our_pid;
        if (!(e->ours || e->foreign) || !GetWindowRect(w, &e->rect))
            continue;
        e->cloaked = e->foreign && window_cloaked(w);
        if (e->ours && ours < MAX_WINDOWS)
            covers[ours++] = w;
        count++;
    }
    *found = ours;
    return foreign_window_above(z, count);
}

static void covers_to_top(void)
{
    HWND covers[MAX_WINDOWS];
    int found = 0;
    if (!look_at_z_order(covers, &found))
        return;
    /* From the lowest to the highest, so they keep their order among
     * themselves and no part of one is uncovered and erased for nothing. */
    for (int i = found - 1; i >= 0; i--)
        SetWindowPos(covers[i], HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

/* ---------------------------------------------------------------------- */
/* The foreground                                                         */
/* ---------------------------------------------------------------------- */

static int foreground_is_ours(void)
{
    HWND fg = GetForegroundWindow();
    DWORD pid = 0;
    if (fg)
        GetWindowThreadProcessId(fg, &pid);
    return fg && pid == GetCurrentProcessId();
}

/* Never from our own windows: a dialog of ours that has the foreground
 * keeps it.  Otherwise it goes to the dialog when one is up (the main
 * window is disabled under it), else to the main window.  Windows refuses
 * it to a process that is not in the foreground (the taskbar button
 * flashes instead); Wine does not. */
static void take_foreground_back(void)
{
    if (foreground_is_ours())
        return;
    HWND dlg = command_dialog();
    SetForegroundWindow(dlg && IsWindowVisible(dlg) ? dlg : main_hwnd);
}

/* ---------------------------------------------------------------------- */
/* The answer, on a timer and on the system's events                      */
/* ---------------------------------------------------------------------- */

/* All on the user-interface thread: the event procedure is called there,
 * in its message waits, as the timers are. */
static HWINEVENTHOOK foreground_events, window_events;
/* When the last answer to an event was made and the hooks last renewed for
 * one (GetTickCount), and the thread they were renewed for. */
static DWORD last_answer, last_renewal, last_renewed_for;
/* FRONT_LATER_TIMER is set. */
static int answer_later;

void stay_in_front(void)
{
    report_input_hook_failures();
    if (!main_hwnd)
        return;
    covers_to_top();
    take_foreground_back();
}

static void answer_in(DWORD ms)
{
    if (answer_later)
        return;
    /* A timer's message comes only once the queue holds nothing else, so
     * neither an event flood nor this can hold up the expiry's close. */
    if (SetTimer(main_hwnd, FRONT_LATER_TIMER, ms < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : ms,
                 NULL))
        answer_later = 1;
}

/* The answer to an event, as often as the gap allows; one held back comes
 * on FRONT_LATER_TIMER.  Each answer also has one more look follow it on
 * that timer: a program that takes the foreground and then turns topmost
 * tells nothing of the second step under Wine.  That look does not count
 * against the gap, or it would hold back the answer to the next event of
 * a program that fights every 10 ms; the timer bounds it.  Traces
 * nothing: it runs inside the event procedure. */
/* Once for each thread that makes a window or takes the foreground: a
 * program that has just started, or that put its hook in before it took
 * the foreground.  Not again for the same thread, however often it does
 * it: a re-install lets an event that was on its way to the old hook pass
 * under Wine now and then, and the hook thread's own re-install each
 * second covers a hook put in later. */
static void renew_hooks(DWORD thread)
{
    DWORD now = GetTickCount();
    if (thread == last_renewed_for || now - last_renewal < HOOK_RENEW_GAP_MS)
        return;
    last_renewed_for = thread;
    last_renewal = now;
    renew_input_hooks();
}

static void answer_event(DWORD renew_for)
{
    if (!main_hwnd || covering_is_ending())
        return;
    if (renew_for)
        renew_hooks(renew_for);
    DWORD now = GetTickCount();
    if (now - last_answer < FRONT_ANSWER_GAP_MS) {
        answer_in(FRONT_ANSWER_GAP_MS - (now - last_answer));
        return;
    }
    last_answer = now;
    covers_to_top();
    window_api.post_window_message(main_hwnd, WM_TAKE_FOREGROUND_BACK, 0, 0);
    answer_in(FRONT_FOLLOW_UP_MS);
}

void on_take_foreground_back(void)
{
    if (main_hwnd && !covering_is_ending())
        take_foreground_back();
}

void on_front_later(void)
{
    KillTimer(main_hwnd, FRONT_LATER_TIMER);
    answer_later = 0;
    if (!main_hwnd || covering_is_ending())
        return;
    covers_to_top();
    take_foreground_back();
}

/* Another process's window was made or shown, the z-order changed, or
 * another window took the foreground (our own process's events are not
 * sent).  A window made is not on the screen yet, but it may be a program
 * that has just started and will put its own input hook in, and so may a
 * window shown or the foreground taken: the hooks go in again ahead of
 * it.  A window destroyed or hidden changes nothing. */
static void CALLBACK on_window_event(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object,
                                     LONG, DWORD thread, DWORD)
{
    if (event == EVENT_OBJECT_DESTROY || event == EVENT_OBJECT_HIDE)
        return;
    if ((event == EVENT_OBJECT_CREATE || event == EVENT_OBJECT_SHOW) &&
        (object != OBJID_WINDOW || !hwnd))
        return;
    if (event == EVENT_OBJECT_CREATE)
        renew_hooks(thread);
    else
        answer_event(event != EVENT_OBJECT_REORDER ? thread : 0);
}

void on_app_activation(WPARAM active, LPARAM thread)
{
    if (!active)
        answer_event((DWORD)thread);
}

void start_staying_in_front(void)
{
    load_cloak_query();
    const DWORD flags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;
    foreground_events = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, NULL,
                                        on_window_event, 0, 0, flags);
    /* Create, destroy, show, hide and reorder are neighbours; destroy and
     * hide are passed over.  Of all these, Wine 8 sends only create. */
    window_events = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_REORDER, NULL,
                                    on_window_event, 0, 0, flags);
    if (!foreground_events || !window_events)
        TRACE("SetWinEventHook failed: ecode %d", (int)GetLastError());
}

void stop_staying_in_front(void)
{
    if (foreground_events)
        UnhookWinEvent(foreground_events);
    if (window_events)
        UnhookWinEvent(window_events);
    foreground_events = window_events = NULL;
    KillTimer(main_hwnd, FRONT_LATER_TIMER);
    answer_later = 0;
}
