#include "window_api.h"

HINSTANCE h_instance;

static BOOL real_read_monitor_info(HMONITOR monitor, MONITORINFOEXA *info)
{
    return GetMonitorInfoA(monitor, info);
}

/* A covering window: a topmost popup over the whole place. */
static HWND real_create_covering_window(const char *class_name,
                                        const char *title, WindowPlace place)
{
    return CreateWindowExA(WS_EX_TOPMOST, class_name, title,
                           WS_POPUP | WS_CLIPCHILDREN, place.x, place.y,
                           place.width, place.height, NULL, NULL, h_instance,
                           NULL);
}

static FARPROC real_find_system_entry(const char *dll, const char *name)
{
    HMODULE module = LoadLibraryA(dll);
    return module ? GetProcAddress(module, name) : NULL;
}

const WindowApi window_real_api = {
    real_read_monitor_info,
    real_create_covering_window,
    real_find_system_entry,
    PostMessageA,
    SetWindowsHookExA,
    DefWindowProcA,
};
WindowApi window_api = window_real_api;
