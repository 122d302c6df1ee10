#include "stay_in_front.h"

#include "input_hooks.h"
#include "window_set.h"

static int rects_overlap(RECT a, RECT b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom &&
           b.top < a.bottom;
}

int foreign_window_above(const ZEntry *z, int count)
{
    for (int i = 0; i < count; i++) {
        if (!z[i].foreign)
            continue;
        for (int j = i + 1; j < count; j++)
            if (z[j].ours && rects_overlap(z[i].rect, z[j].rect))
                return 1;
    }
    return 0;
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

/* Never from our own windows: a dialog of ours that has the foreground
 * keeps it.  Otherwise it goes to the dialog when one is up (the main
 * window is disabled under it), else to the main window. */
static void take_foreground_back(void)
{
    HWND fg = GetForegroundWindow();
    DWORD pid = 0;
    if (fg)
        GetWindowThreadProcessId(fg, &pid);
    if (fg && pid == GetCurrentProcessId())
        return;
    HWND dlg = command_dialog();
    SetForegroundWindow(dlg && IsWindowVisible(dlg) ? dlg : main_hwnd);
}

void stay_in_front(void)
{
    report_input_hook_failures();
    if (!main_hwnd)
        return;
    covers_to_top();
    take_foreground_back();
}

void on_app_activation(WPARAM active)
{
    if (!active && main_hwnd)
        covers_to_top();
}

void start_staying_in_front(HWND main_window)
{
    SetTimer(main_window, STAY_IN_FRONT_TIMER, STAY_IN_FRONT_MS, NULL);
}
