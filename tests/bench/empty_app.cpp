/*
 * The yardstick that wipeguard's start-up, CPU time and memory are measured
 * against: an empty Win32 GUI program that registers a class, creates one
 * topmost popup window over the primary monitor, shows it and runs a
 * message loop.  It links nothing of wipeguard's, but does the same work
 * beside its own as the program: it carries the program's manifest (common
 * controls 6) and, once its windows are up, initialises the common controls
 * and loads shell32 as the program does, so that memory compares like with
 * like.
 *
 *   empty_app [--windows N] [--seconds S] [--picture FILE --blit X,Y,W,H]...
 *
 * N (default 1): windows to make, one per monitor, the primary first (more
 * windows than monitors go over the primary one): how much of a start-up
 * the windows alone take.
 * S: how long the message loop runs; 0 (the default) ends it as soon as the
 * messages of the start have been handled.  With a picture (a 24-bit BMP
 * file, loaded as a DIB section as wipeguard loads its own) it also draws the
 * whole picture with one bare StretchDIBits into every --blit rectangle
 * (screen coordinates) on the screen's device context, taken once: first
 * right after the start, then once a second, S rounds in all, the way
 * wipeguard repaints every monitor once a second for an S-second period.
 * Exits 0, or 1 when it could not set itself up.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_BLITS = 16, MAX_WINDOWS = 16, ROUND_TIMER = 1 };

/* Posted to the window after ShowWindow, as wipeguard posts its first
 * repaints: the first round is drawn from the message loop. */
#define WM_START_DONE (WM_APP + 1)

static int num_windows = 1;
static int run_seconds;
static const char *picture_path;
static RECT blits[MAX_BLITS];   /* left, top, width, height */
static int num_blits;

static HDC screen_dc;
static DIBSECTION picture;
static int seconds_passed;

static int read_rect(const char *text, RECT *out)
{
    long v[4];
    char *end = NULL;
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        v[i] = strtol(p, &end, 10);
        if (end == p || (i < 3 && *end != ',') || (i == 3 && *end != '\0'))
            return 0;
        p = end + 1;
    }
    out->left = v[0];
    out->top = v[1];
    out->right = v[2];
    out->bottom = v[3];
    return v[2] > 0 && v[3] > 0;
}

static int read_args(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (!value)
            return 0;
        if (!strcmp(argv[i], "--windows"))
            num_windows = atoi(value);
        else if (!strcmp(argv[i], "--seconds"))
            run_seconds = atoi(value);
        else if (!strcmp(argv[i], "--picture"))
            picture_path = value;
        else if (!strcmp(argv[i], "--blit") && num_blits < MAX_BLITS) {
            if (!read_rect(value, &blits[num_blits++]))
                return 0;
        } else
            return 0;
        i++;
    }
    return run_seconds >= 0 && num_windows >= 1 && num_windows <= MAX_WINDOWS &&
           (num_blits == 0 || picture_path);
}

static void draw_round(void)
{
    for (int i = 0; i < num_blits; i++)
        StretchDIBits(screen_dc, blits[i].left, blits[i].top, blits[i].right,
                      blits[i].bottom, 0, 0, picture.dsBmih.biWidth,
                      picture.dsBmih.biHeight, picture.dsBm.bmBits,
                      (BITMAPINFO *)&picture.dsBmih, DIB_RGB_COLORS, SRCCOPY);
}

static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam,
                                    LPARAM lparam)
{
    switch (msg) {
    case WM_START_DONE:
        if (run_seconds == 0) {
            DestroyWindow(hwnd);
            return 0;
        }
        if (num_blits > 0)
            draw_round();
        SetTimer(hwnd, ROUND_TIMER, 1000, NULL);
        return 0;
    case WM_TIMER:
        /* The S-th second ends the run, as wipeguard's expiry does; the
         * seconds before it draw a round each. */
        if (++seconds_passed >= run_seconds)
            DestroyWindow(hwnd);
        else if (num_blits > 0)
            draw_round();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

static RECT monitors[MAX_WINDOWS];
static int num_monitors;

static BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM)
{
    MONITORINFO info;
    info.cbSize = sizeof info;
    if (num_monitors == MAX_WINDOWS || !GetMonitorInfoA(monitor, &info))
        return FALSE;
    /* The primary monitor goes first. */
    if (info.dwFlags & MONITORINFOF_PRIMARY) {
        memmove(&monitors[1], &monitors[0], num_monitors * sizeof monitors[0]);
        monitors[0] = *rect;
    } else {
        monitors[num_monitors] = *rect;
    }
    num_monitors++;
    return TRUE;
}

/* What wipeguard loads once its windows are up: the common controls for its
 * dialogs, and shell32 for the touch settings. */
static void load_what_the_program_loads(void)
{
    HMODULE comctl = LoadLibraryA("comctl32.dll");
    void (WINAPI *init)(void) = NULL;
    if (comctl)
        init = (void (WINAPI *)(void))(void *)GetProcAddress(comctl, "InitCommonControls");
    if (init)
        init();
    HMODULE shell = LoadLibraryA("shell32.dll");
    if (shell)
        GetProcAddress(shell, "SHGetPropertyStoreForWindow");
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    if (!read_args(__argc, __argv))
        return 1;
    if (picture_path) {
        HBITMAP bitmap = (HBITMAP)LoadImageA(NULL, picture_path, IMAGE_BITMAP,
                                             0, 0,
                                             LR_LOADFROMFILE | LR_CREATEDIBSECTION);
        if (!bitmap || !GetObjectA(bitmap, sizeof picture, &picture) ||
            !picture.dsBm.bmBits)
            return 1;
        screen_dc = GetDC(NULL);
    }

    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hbrBackground = (HBRUSH)GetStockObject(LTGRAY_BRUSH);
    wc.lpszClassName = "EmptyAppClass";
    if (!RegisterClassExA(&wc))
        return 1;
    RECT primary = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (num_windows > 1)
        EnumDisplayMonitors(NULL, NULL, add_monitor, 0);
    HWND hwnd = NULL;   /* the first window's: it runs the rounds */
    for (int i = 0; i < num_windows; i++) {
        const RECT *r = i < num_monitors ? &monitors[i] : &primary;
        HWND w = CreateWindowExA(WS_EX_TOPMOST, wc.lpszClassName, "EmptyApp",
                                 WS_POPUP, r->left, r->top, r->right - r->left,
                                 r->bottom - r->top, NULL, NULL, instance, NULL);
        if (!w)
            return 1;
        ShowWindow(w, SW_SHOWNORMAL);
        if (!hwnd)
            hwnd = w;
    }
    load_what_the_program_loads();
    PostMessageA(hwnd, WM_START_DONE, 0, 0);

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (screen_dc)
        ReleaseDC(NULL, screen_dc);
    return 0;
}
