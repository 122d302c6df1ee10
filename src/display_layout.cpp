#include "display_layout.h"

#include <stdlib.h>
#include <string.h>

#include "covering_window.h"
#include "trace.h"

/* ---------------------------------------------------------------------- */
/* The change, a pure computation                                         */
/* ---------------------------------------------------------------------- */

static int same_place(WindowPlace a, WindowPlace b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

/* A slot that should hold a window at place. */
static SlotChange slot_for(const WindowNow *now, WindowPlace place)
{
    SlotChange slot;
    slot.place = place;
    if (!now->exists)
        slot.action = SLOT_CREATE;
    else
        slot.action = same_place(now->place, place) ? SLOT_KEEP : SLOT_MOVE;
    return slot;
}

LayoutChange plan_layout_change(const WindowNow windows[MAX_WINDOWS],
                                const MonitorNow *monitors, int monitor_count)
{
    LayoutChange change;
    memset(&change, 0, sizeof change);

    int primary = -1;
    for (int i = 0; i < monitor_count && primary < 0; i++)
        if (monitors[i].primary)
            primary = i;

    if (primary < 0) {
        for (int n = 0; n < MAX_WINDOWS; n++) {
            change.slots[n].action = windows[n].exists ? SLOT_KEEP : SLOT_UNUSED;
            change.slots[n].place = windows[n].place;
            if (windows[n].exists)
                change.num_windows = n + 1;
        }
        return change;
    }

    /* The main window is start-up's: without it there is no run to keep. */
    if (windows[0].exists)
        change.slots[0] = slot_for(&windows[0],
                                   window_place_from_monitor(monitors[primary].rect));
    else
        change.slots[0].action = SLOT_UNUSED;

    /* Window n on the n-th other monitor, in the order given, as start-up
     * numbers them: the titles follow the numbers. */
    int n = 1;
    for (int i = 0; i < monitor_count && n < MAX_WINDOWS; i++) {
        if (i == primary)
            continue;
        change.slots[n] = slot_for(&windows[n],
                                   window_place_from_monitor(monitors[i].rect));
        n++;
    }
    change.num_windows = n;
    for (; n < MAX_WINDOWS; n++) {
        change.slots[n].action = windows[n].exists ? SLOT_DESTROY : SLOT_UNUSED;
        change.slots[n].place = windows[n].place;
    }

    for (n = 0; n < MAX_WINDOWS; n++) {
        change.moved += change.slots[n].action == SLOT_MOVE;
        change.created += change.slots[n].action == SLOT_CREATE;
        change.destroyed += change.slots[n].action == SLOT_DESTROY;
    }
    change.changed = change.moved + change.created + change.destroyed > 0;
    return change;
}

/* ---------------------------------------------------------------------- */
/* Following the display                                                  */
/* ---------------------------------------------------------------------- */

/* Set while a change is being made: moving a window can send it messages
 * (WM_DPICHANGED among them) that would ask for the check again. */
static int following;

/* Per window number: its next paint fills the whole field again. */
static int refill_due[MAX_WINDOWS];

/* Enough to see more monitors than there can be windows. */
#define MAX_MONITORS_SEEN 32

typedef struct MonitorList {
    MonitorNow monitors[MAX_MONITORS_SEEN];
    int count;
    int failed;
} MonitorList;

static BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    MonitorList *list = (MonitorList *)data;
    MONITORINFOEXA info;
    info.cbSize = sizeof info;
    if (!window_api.read_monitor_info(monitor, &info)) {
        list->failed = 1;
        return FALSE;
    }
    if (list->count < MAX_MONITORS_SEEN) {
        list->monitors[list->count].rect = info.rcMonitor;
        list->monitors[list->count].primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
        list->count++;
    }
    return TRUE;
}

void follow_display(void)
{
    if (following || covering_is_ending())
        return;
    MonitorList list;
    memset(&list, 0, sizeof list);
    /* A display in the middle of its change may fail to answer: the next
     * check sees it settled. */
    if (!EnumDisplayMonitors(NULL, NULL, add_monitor, (LPARAM)&list) || list.failed)
        return;
    follow_monitors(list.monitors, list.count);
}

static void read_windows_now(WindowNow windows[MAX_WINDOWS])
{
    memset(windows, 0, MAX_WINDOWS * sizeof windows[0]);
    int count = window_set_count();
    for (int n = 0; n < count && n < MAX_WINDOWS; n++) {
        HWND hwnd = window_of(n);
        RECT rect;
        if (!hwnd || !GetWindowRect(hwnd, &rect))
            continue;
        windows[n].exists = 1;
        windows[n].place.x = rect.left;
        windows[n].place.y = rect.top;
        windows[n].place.width = rect.right - rect.left;
        windows[n].place.height = rect.bottom - rect.top;
    }
}

/* Out of the set first, then destroyed: its destruction then knows that
 * the run goes on, and the timer thread no longer posts to it. */
static void retire_window(int n)
{
    HWND hwnd = window_set_entry(n);
    set_window_entry(n, NULL);
    if (hwnd)
        DestroyWindow(hwnd);
}

static void move_window(int n, WindowPlace place)
{
    SetWindowPos(window_of(n), HWND_TOPMOST, place.x, place.y, place.width,
                 place.height, SWP_NOACTIVATE);
}

/* A new secondary window as start-up makes one, shown without taking the
 * focus from the main window or a dialog.  Its class is there from start-up
 * on, whatever the monitors were then. */
static int add_window(int n, WindowPlace place)
{
    HWND hwnd = make_covering_window(secondary_class_name, n, place);
    if (!hwnd)
        return 0;
    set_window_entry(n, hwnd);
    ShowWindow(hwnd, SW_SHOWNA);
    return 1;
}

/* Every window is painted anew, field and all, in start-up's order: where
 * monitors overlap, the secondary windows' pictures end on top as they did
 * then. */
static void repaint_all(void)
{
    int count = window_set_count();
    for (int n = 0; n < count; n++) {
        HWND hwnd = window_of(n);
        if (!hwnd)
            continue;
        refill_due[n] = 1;
        window_api.post_window_message(hwnd, WM_REPAINT_SCREEN, 0, 0);
    }
}

RECT dialog_place(RECT dialog, RECT main_window)
{
    if (dialog.left >= main_window.left && dialog.top >= main_window.top &&
        dialog.right <= main_window.right && dialog.bottom <= main_window.bottom)
        return dialog;
    int width = dialog.right - dialog.left, height = dialog.bottom - dialog.top;
    RECT placed;
    placed.left = main_window.left + (main_window.right - main_window.left - width) / 2;
    placed.top = main_window.top + (main_window.bottom - main_window.top - height) / 2;
    placed.right = placed.left + width;
    placed.bottom = placed.top + height;
    return placed;
}

/* A command's dialog stays where the person can use it: on the main window,
 * which its owner's move did not take it along to, and drawn again.  The
 * repaints just posted draw the field on the whole screen, over it too; its
 * own paint comes after them, as a window is painted only once its queue
 * holds no posted message. */
static void keep_dialog_in_view(void)
{
    HWND dlg = command_dialog();
    if (!dlg || !IsWindowVisible(dlg))
        return;
    RECT now, main_rect;
    if (GetWindowRect(dlg, &now) && GetWindowRect(main_hwnd, &main_rect)) {
        RECT placed = dialog_place(now, main_rect);
        if (placed.left != now.left || placed.top != now.top)
            SetWindowPos(dlg, NULL, placed.left, placed.top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RedrawWindow(dlg, NULL, NULL,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

void follow_monitors(const MonitorNow *monitors, int monitor_count)
{
    if (following || covering_is_ending() || !main_hwnd || !IsWindow(main_hwnd))
        return;
    WindowNow windows[MAX_WINDOWS];
    read_windows_now(windows);
    LayoutChange change = plan_layout_change(windows, monitors, monitor_count);
    if (!change.changed)
        return;

    following = 1;
    /* Going windows leave the count before they go; coming ones join it
     * only once they exist, in rising order, so the set never names a
     * window that is not there yet. */
    if (change.num_windows < window_set_count())
        set_window_count(change.num_windows);
    int made = 0;
    for (int n = MAX_WINDOWS - 1; n >= 1; n--)
        if (change.slots[n].action == SLOT_DESTROY)
            retire_window(n);
    for (int n = 0; n < MAX_WINDOWS; n++) {
        const SlotChange *slot = &change.slots[n];
        int there = slot->action == SLOT_KEEP || slot->action == SLOT_MOVE;
        if (slot->action == SLOT_MOVE)
            move_window(n, slot->place);
        /* A window that cannot be made leaves its entry empty, which every
         * reader passes over; the next check tries again. */
        if (slot->action == SLOT_CREATE && add_window(n, slot->place)) {
            made++;
            there = 1;
        }
        if (there && n + 1 > window_set_count())
            set_window_count(n + 1);
    }
    following = 0;

    /* A window that could not be made leaves the plan changed at every
     * check; with nothing done there is nothing to show or tell (its
     * creation failure has a line of its own). */
    if (change.moved + made + change.destroyed == 0)
        return;
    repaint_all();
    keep_dialog_in_view();
    TRACE("display changed: %d monitors, %d windows (%d moved, %d opened, %d closed)",
          monitor_count, window_set_count(), change.moved, made, change.destroyed);
}

int take_field_refill(HWND hwnd)
{
    int count = window_set_count();
    for (int n = 0; n < count; n++)
        if (window_of(n) == hwnd && refill_due[n]) {
            refill_due[n] = 0;
            return 1;
        }
    return 0;
}

/* ---------------------------------------------------------------------- */
/* The orientation of a tablet                                            */
/* ---------------------------------------------------------------------- */

/* ORIENTATION_PREFERENCE, which the headers show only to builds for
 * Windows 8 and later; this one runs on Windows 7. */
enum {
    ORIENTATION_NONE = 0x0,
    ORIENTATION_LANDSCAPE = 0x1,
    ORIENTATION_PORTRAIT = 0x2,
    ORIENTATION_LANDSCAPE_FLIPPED = 0x4,
    ORIENTATION_PORTRAIT_FLIPPED = 0x8,
};

typedef BOOL (WINAPI *SetAutoRotationProc)(int orientation);
typedef BOOL (WINAPI *GetAutoRotationProc)(int *orientation);

/* Found by start_following_display; null where the system has no such
 * preference (before Windows 8, Wine). */
static SetAutoRotationProc set_auto_rotation;
/* The process's preference before the hold, given back at the end. */
static int orientation_before;

int orientation_preference_for(int width, int height, DWORD display_orientation)
{
    /* Turned half way round is the flipped form of whichever shape the
     * display has now, whether it is landscape or portrait by nature. */
    int flipped = display_orientation == DMDO_180 || display_orientation == DMDO_270;
    if (width >= height)
        return flipped ? ORIENTATION_LANDSCAPE_FLIPPED : ORIENTATION_LANDSCAPE;
    return flipped ? ORIENTATION_PORTRAIT_FLIPPED : ORIENTATION_PORTRAIT;
}

int rotating_panel(const DWORD *technologies, int count)
{
    for (int i = 0; i < count; i++)
        if (technologies[i] == (DWORD)DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL ||
            technologies[i] == (DWORD)DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED ||
            technologies[i] == (DWORD)DISPLAYCONFIG_OUTPUT_TECHNOLOGY_UDI_EMBEDDED)
            return i;
    return -1;
}

/* Enough paths for every display a machine can drive at once. */
enum { PANEL_PATHS_MOST = 32 };

/* The GDI name (\\.\DISPLAYn) of the built-in panel into name, as the
 * display configuration lists the active displays; 0 when there is none or
 * the system cannot say.  A docked tablet's own panel need not be the
 * primary display. */
static int built_in_panel(char name[CCHDEVICENAME])
{
    UINT32 paths = 0, modes = 0;
    if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &paths, &modes) != ERROR_SUCCESS ||
        paths == 0)
        return 0;
    DISPLAYCONFIG_PATH_INFO *path_info =
        (DISPLAYCONFIG_PATH_INFO *)calloc(paths, sizeof *path_info);
    DISPLAYCONFIG_MODE_INFO *mode_info =
        (DISPLAYCONFIG_MODE_INFO *)calloc(modes ? modes : 1, sizeof *mode_info);
    int found = 0;
    if (path_info && mode_info &&
        QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &paths, path_info, &modes, mode_info,
                           NULL) == ERROR_SUCCESS) {
        DWORD technologies[PANEL_PATHS_MOST];
        int count = paths < PANEL_PATHS_MOST ? (int)paths : PANEL_PATHS_MOST;
        for (int i = 0; i < count; i++)
            technologies[i] = (DWORD)path_info[i].targetInfo.outputTechnology;
        int panel = rotating_panel(technologies, count);
        if (panel >= 0) {
            DISPLAYCONFIG_SOURCE_DEVICE_NAME source;
            memset(&source, 0, sizeof source);
            source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
            source.header.size = sizeof source;
            source.header.adapterId = path_info[panel].sourceInfo.adapterId;
            source.header.id = path_info[panel].sourceInfo.id;
            found = DisplayConfigGetDeviceInfo(&source.header) == ERROR_SUCCESS &&
                    WideCharToMultiByte(CP_ACP, 0, source.viewGdiDeviceName, -1, name,
                                        CCHDEVICENAME, NULL, NULL) > 0;
        }
    }
    free(path_info);
    free(mode_info);
    return found;
}

/* Best effort and never traced, as the touch settings are: a system that
 * cannot hold the orientation covers the screens all the same. */
static void hold_orientation(void)
{
    if (!get_system_entry(set_auto_rotation, "user32.dll",
                          "SetDisplayAutoRotationPreferences"))
        return;
    GetAutoRotationProc get_auto_rotation;
    get_system_entry(get_auto_rotation, "user32.dll", "GetDisplayAutoRotationPreferences");
    orientation_before = ORIENTATION_NONE;
    if (get_auto_rotation && !get_auto_rotation(&orientation_before))
        orientation_before = ORIENTATION_NONE;

    char panel[CCHDEVICENAME];
    DEVMODEA mode;
    memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsA(built_in_panel(panel) ? panel : NULL, ENUM_CURRENT_SETTINGS,
                              &mode))
        return;
    DWORD turned = (mode.dmFields & DM_DISPLAYORIENTATION) ? mode.dmDisplayOrientation
                                                           : DMDO_DEFAULT;
    set_auto_rotation(orientation_preference_for((int)mode.dmPelsWidth,
                                                 (int)mode.dmPelsHeight, turned));
}

static void release_orientation(void)
{
    if (set_auto_rotation)
        set_auto_rotation(orientation_before);
    set_auto_rotation = NULL;
}

void start_following_display(void)
{
    if (!SetTimer(main_hwnd, DISPLAY_CHECK_TIMER, DISPLAY_CHECK_MS, NULL))
        TRACE("SetTimer for the display check failed: ecode %d", (int)GetLastError());
    hold_orientation();
}

void stop_following_display(void)
{
    KillTimer(main_hwnd, DISPLAY_CHECK_TIMER);
    release_orientation();
}
