#include "covering_window.h"

#include <stdlib.h>
#include <string.h>

#include "resource.h"
#include "screen.h"
#include "touch.h"

const char main_class_name[] = "TalAppClass";
const char secondary_class_name[] = "TalChildClass";

static const char main_title[] = "TalAppWnd";
const char *const secondary_titles[MAX_WINDOWS] = {
    NULL,          "Monitor 2",  "Monitor 3",  "Monitor 4",
    "Monitor 5",   "Monitor 6",  "Monitor 7",  "Monitor 8",
    "Monitor 9",   "Monitor 10", "Monitor 11", "Monitor 12",
    "Monitor 13",  "Monitor 14", "Monitor 15", "Monitor 16",
};

HCURSOR blank_cursor;

WindowPlace window_place_from_monitor(RECT monitor)
{
    WindowPlace place;
    place.x = monitor.left;
    place.y = monitor.top;
    place.width = abs(monitor.right - monitor.left);
    place.height = abs(monitor.bottom - monitor.top);
    return place;
}

int register_covering_class(const char *class_name, WNDPROC proc)
{
    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_OWNDC | CS_NOCLOSE;
    wc.lpfnWndProc = proc;
    wc.hInstance = h_instance;
    wc.hIcon = LoadIconA(h_instance, MAKEINTRESOURCEA(IDI_WIPEGUARD));
    wc.hCursor = blank_cursor;
    wc.hbrBackground = bkgnd_brush;
    wc.lpszClassName = class_name;
    return RegisterClassExA(&wc) != 0;
}

HWND make_covering_window(const char *class_name, int n, WindowPlace place)
{
    HWND hwnd = window_api.create_covering_window(
        class_name, n == 0 ? main_title : secondary_titles[n], place);
    /* Before the window is shown: no touch finds it with the settings
     * missing.  At start-up the shell's part comes once its entries are
     * found, after the windows are up (keep_touch_from_shell). */
    if (hwnd)
        keep_touch_from_window(hwnd);
    return hwnd;
}

void close_secondary_windows(void)
{
    for (int n = 1; n < num_windows; n++)
        if (child_hwnds[n] && IsWindow(child_hwnds[n]))
            DestroyWindow(child_hwnds[n]);
}

int blank_cursor_fits(int width, int height)
{
    return width <= 32 && height <= 32;
}

HCURSOR create_blank_cursor(void)
{
    /* Every AND bit set and every XOR bit clear leaves each pixel under the
     * cursor as it is: the pointer is invisible. */
    BYTE and_plane[128];
    BYTE xor_plane[128];
    memset(and_plane, 0xFF, sizeof and_plane);
    memset(xor_plane, 0x00, sizeof xor_plane);

    int width = GetSystemMetrics(SM_CXCURSOR);
    int height = GetSystemMetrics(SM_CYCURSOR);
    if (!blank_cursor_fits(width, height))
        return NULL;
    return CreateCursor(h_instance, width / 2, height / 2, width, height,
                        and_plane, xor_plane);
}

void make_drawing_objects(void)
{
    bkgnd_brush = CreateSolidBrush(FIELD_COLOUR);
    blank_cursor = create_blank_cursor();
}

void release_drawing_objects(void)
{
    /* A handle may outlive its object: unregistering a class deletes the
     * class's brush.  Only what still is the object it was is given back,
     * so no later object that took over the handle is deleted. */
    if (bkgnd_brush && GetObjectType(bkgnd_brush) == OBJ_BRUSH)
        DeleteObject(bkgnd_brush);
    if (blank_cursor)
        DestroyCursor(blank_cursor);
    if (splash_bitmap && GetObjectType(splash_bitmap) == OBJ_BITMAP)
        DeleteObject(splash_bitmap);
    bkgnd_brush = NULL;
    blank_cursor = NULL;
    splash_bitmap = NULL;
}
