/*
 * The window seam: the platform calls that the covering windows, their
 * procedures, the countdown, the input hooks' installs and the loading of
 * optional system functions go through, so that a test can put its own in
 * place of one (a monitor off the screen, a refused post, a system without
 * an entry, a hook refused or held up) and sees every post and install.
 * Defaults to the real functions; nothing but tests changes it.
 */
#ifndef WIPEGUARD_WINDOW_API_H
#define WIPEGUARD_WINDOW_API_H

#include <windows.h>

/* The program's module, stored by WinMain before anything is made: the
 * window classes, the windows, the cursor, the icon, the picture and the
 * dialogs are all its. */
extern HINSTANCE h_instance;

/* Where a covering window goes: x, y, width and height in screen
 * coordinates. */
typedef struct WindowPlace {
    int x, y, width, height;
} WindowPlace;

typedef struct WindowApi {
    /* Reads a monitor's information during the enumerations. */
    BOOL (*read_monitor_info)(HMONITOR monitor, MONITORINFOEXA *info);
    HWND (*create_covering_window)(const char *class_name, const char *title,
                                   WindowPlace place);
    /* Finds an entry of a system DLL that not every system has (loading
     * the DLL); NULL when the DLL or the entry is missing.  Called through
     * get_system_entry. */
    FARPROC (*find_system_entry)(const char *dll, const char *name);
    /* Every post to a covering window: the first repaints, the countdown's
     * and the expiry's requests, the exit command's close, a change of
     * display's repaints, staying in front's taking of the foreground. */
    BOOL (WINAPI *post_window_message)(HWND hwnd, UINT msg, WPARAM wparam,
                                       LPARAM lparam);
    /* Every install of a low-level input hook, at start-up and each time
     * the hooks are put in again. */
    HHOOK (WINAPI *install_input_hook)(int type, HOOKPROC proc,
                                       HINSTANCE module, DWORD thread);
    /* What both window procedures hand unswallowed messages to. */
    WNDPROC default_window_proc;
} WindowApi;

extern WindowApi window_api;
extern const WindowApi window_real_api;

/* The one way the program loads a function that not every system has:
 * looks name up in dll through the seam and stores it in entry, with
 * entry's own type; 1 when found, 0 (and entry NULL) when not.
 *     void (WINAPI *init)(void);
 *     if (get_system_entry(init, "comctl32.dll", "InitCommonControls"))
 *         init();
 */
template <typename F> int get_system_entry(F &entry, const char *dll, const char *name)
{
    entry = (F)(void *)window_api.find_system_entry(dll, name);
    return entry != NULL;
}

#endif
