/*
 * What one repaint of the cleaning screen costs, against the one thing it
 * cannot do without: a bare StretchDIBits of the same picture to the same
 * place.  Runs the program's own paint_screen on a covering window of each
 * size, with the program's picture (the resources are linked in), after the
 * first paint has filled the field: the repaint that every monitor gets once
 * a second.
 *
 *   paint_bench [--calls N] [--size WxH]...
 *   paint_bench --layouts
 *
 * N: timed calls of each kind per size (200 at least; default 200); sizes
 * default to 1920x1080 and 3840x2160, and need a screen at least as large.
 * The kinds alternate call by call (in both orders), so that a change of
 * the machine's load meets all alike; the medians are of single calls on
 * the performance counter.  The pieces that paint_screen adds to the stretch
 * are timed the same way, so that a ratio above 1 can be told apart.  Then
 * each kind runs as one block of N calls, for the CPU time of the thread.
 * Prints figures; exits 1 when a window or the picture cannot be had.
 *
 * --layouts prints, for every monitor, where paint_screen puts the picture
 * on a window covering it ("blit X,Y,W,H", screen coordinates), in the
 * order of the monitor enumeration: the places a bare-blit yardstick draws.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "countdown.h"
#include "covering_window.h"
#include "main.h"
#include "resource.h"
#include "screen.h"
#include "window_api.h"
#include "window_set.h"

static int calls = 200;
static std::vector<SIZE> sizes;

static LARGE_INTEGER freq;

static double now_ms(void)
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart * 1000.0 / (double)freq.QuadPart;
}

static double thread_cpu_ms(void)
{
    FILETIME created, ended, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    ULARGE_INTEGER k, u;
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (double)(k.QuadPart + u.QuadPart) / 10000.0;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

static int print_layouts_only;

static int read_args(int argc, char **argv)
{
    if (argc == 2 && !strcmp(argv[1], "--layouts")) {
        print_layouts_only = 1;
        return 1;
    }
    for (int i = 1; i < argc; i++) {
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (!value) {
            fprintf(stderr, "paint_bench: %s needs a value\n", argv[i]);
            return 0;
        }
        SIZE s;
        if (!strcmp(argv[i], "--calls") && atoi(value) >= 200)
            calls = atoi(value);
        else if (!strcmp(argv[i], "--size") &&
                 sscanf(value, "%ldx%ld", &s.cx, &s.cy) == 2 && s.cx > 0 && s.cy > 0)
            sizes.push_back(s);
        else {
            fprintf(stderr, "paint_bench: bad argument %s %s\n", argv[i], value);
            return 0;
        }
        i++;
    }
    if (sizes.empty()) {
        sizes.push_back(SIZE{1920, 1080});
        sizes.push_back(SIZE{3840, 2160});
    }
    return 1;
}

/* Handles what is queued for the thread's windows, then what comes in the
 * next ms: the window is mapped and exposed before any timing starts. */
static void settle(int ms)
{
    double end = now_ms() + ms;
    MSG msg;
    do {
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(1);
    } while (now_ms() < end);
}

static HWND make_window(SIZE size)
{
    static int registered;
    if (!registered) {
        WNDCLASSEXA wc;
        memset(&wc, 0, sizeof wc);
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = h_instance;
        wc.hbrBackground = bkgnd_brush;
        wc.lpszClassName = "PaintBenchClass";
        if (!RegisterClassExA(&wc))
            return NULL;
        registered = 1;
    }
    HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, "PaintBenchClass", "paint bench",
                                WS_POPUP, 0, 0, size.cx, size.cy, NULL, NULL,
                                h_instance, NULL);
    if (hwnd) {
        ShowWindow(hwnd, SW_SHOWNORMAL);
        settle(300);
    }
    return hwnd;
}

/* The bare stretch and the pieces paint_screen does around it, each one
 * step that can be timed on its own. */
static HWND bench_hwnd;
static HDC held_dc;
static DIBSECTION dib;
static ScreenLayout layout;

static void do_paint(void)
{
    paint_screen(bench_hwnd);
}

static void do_stretch(void)
{
    StretchDIBits(held_dc, layout.image_x, layout.image_y, layout.image_width,
                  layout.image_height, 0, 0, dib.dsBmih.biWidth,
                  dib.dsBmih.biHeight, dib.dsBm.bmBits,
                  (BITMAPINFO *)&dib.dsBmih, DIB_RGB_COLORS, SRCCOPY);
}

static void do_queries(void)
{
    DIBSECTION d;
    GetObjectA(splash_bitmap, sizeof d, &d);
    WINDOWINFO info;
    info.cbSize = sizeof info;
    GetWindowInfo(bench_hwnd, &info);
}

static void do_dc(void)
{
    ReleaseDC(NULL, GetDC(NULL));
}

/* The stretch on a context of its own, as paint_screen takes one. */
static void do_dc_stretch(void)
{
    HDC saved = held_dc;
    held_dc = GetDC(NULL);
    do_stretch();
    ReleaseDC(NULL, held_dc);
    held_dc = saved;
}

static void do_box(void)
{
    draw_count_box(held_dc, layout.box, 20);
}

/* The drawing alone, without the loading, the queries and the context. */
static void do_draw(void)
{
    draw_screen(held_dc, &layout, &dib, NULL, 20);
}

struct Kind {
    const char *name;
    void (*run)(void);
    std::vector<double> ms;
};

/* Alternates every kind call by call, forwards and backwards in turn. */
static void time_interleaved(Kind *kinds, int n_kinds)
{
    for (int k = 0; k < n_kinds; k++)
        kinds[k].ms.clear();
    for (int i = 0; i < calls; i++) {
        for (int j = 0; j < n_kinds; j++) {
            Kind *k = &kinds[i % 2 ? n_kinds - 1 - j : j];
            double t0 = now_ms();
            k->run();
            k->ms.push_back(now_ms() - t0);
        }
    }
}

static double block_cpu_ms(void (*run)(void))
{
    double c0 = thread_cpu_ms();
    for (int i = 0; i < calls; i++)
        run();
    return (thread_cpu_ms() - c0) / calls;
}

static int bench_size(SIZE size)
{
    bench_hwnd = make_window(size);
    if (!bench_hwnd) {
        fprintf(stderr, "paint_bench: no %ldx%ld window: error %lu\n", size.cx,
                size.cy, GetLastError());
        return 0;
    }
    main_hwnd = bench_hwnd;
    num_windows = 1;
    paint_count = 0;

    int loads_picture = splash_bitmap == NULL;
    double t0 = now_ms();
    paint_screen(bench_hwnd);   /* loads the picture once, fills the field */
    double first = now_ms() - t0;
    if (!splash_bitmap || paint_count != 1 ||
        !GetObjectA(splash_bitmap, sizeof dib, &dib)) {
        fprintf(stderr, "paint_bench: the first paint did not draw\n");
        return 0;
    }
    WINDOWINFO info;
    info.cbSize = sizeof info;
    GetWindowInfo(bench_hwnd, &info);
    layout = layout_screen(info.rcWindow, dib.dsBmih.biWidth, dib.dsBmih.biHeight);
    held_dc = GetDC(NULL);

    Kind kinds[] = {
        {"paint_screen", do_paint, {}},
        {"bare StretchDIBits", do_stretch, {}},
        {"  GetObjectA + GetWindowInfo", do_queries, {}},
        {"  GetDC + ReleaseDC", do_dc, {}},
        {"  GetDC + stretch + ReleaseDC", do_dc_stretch, {}},
        {"  box Rectangle + DrawTextA", do_box, {}},
        {"  draw_screen on a held DC", do_draw, {}},
    };
    const int n_kinds = sizeof kinds / sizeof kinds[0];
    for (int w = 0; w < 10; w++)   /* warm caches and Wine's lazy set-up */
        for (int k = 0; k < n_kinds; k++)
            kinds[k].run();
    time_interleaved(kinds, n_kinds);

    double paint = median(kinds[0].ms), stretch = median(kinds[1].ms);
    printf("paint %ldx%ld: image at %d,%d, %dx%d; first paint (field fill%s) %.3f ms\n",
           size.cx, size.cy, layout.image_x, layout.image_y, layout.image_width,
           layout.image_height, loads_picture ? ", picture load" : "", first);
    for (int k = 0; k < n_kinds; k++) {
        std::vector<double> s = kinds[k].ms;
        std::sort(s.begin(), s.end());
        printf("  %-30s median %8.3f ms  (min %.3f, p90 %.3f, %d calls)\n",
               kinds[k].name, median(kinds[k].ms), s.front(),
               s[s.size() * 9 / 10], calls);
    }
    printf("  ratio paint_screen / bare StretchDIBits (medians): %.3f\n",
           paint / stretch);
    double cpu_paint = block_cpu_ms(do_paint), cpu_stretch = block_cpu_ms(do_stretch);
    printf("  thread CPU per call in blocks of %d: paint_screen %.3f ms, "
           "bare StretchDIBits %.3f ms, ratio %.3f\n",
           calls, cpu_paint, cpu_stretch,
           cpu_stretch > 0 ? cpu_paint / cpu_stretch : 0.0);
    fflush(stdout);

    ReleaseDC(NULL, held_dc);
    DestroyWindow(bench_hwnd);
    settle(100);
    return 1;
}

static BOOL CALLBACK print_layout(HMONITOR monitor, HDC, LPRECT, LPARAM)
{
    MONITORINFO info;
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info))
        return FALSE;
    ScreenLayout l = layout_screen(info.rcMonitor, dib.dsBmih.biWidth,
                                   dib.dsBmih.biHeight);
    printf("blit %d,%d,%d,%d\n", l.image_x, l.image_y, l.image_width,
           l.image_height);
    return TRUE;
}

/* The covering windows are exactly the monitors' rectangles. */
static int print_layouts(void)
{
    HBITMAP picture = (HBITMAP)LoadImageA(h_instance, MAKEINTRESOURCEA(IDB_SPLASH),
                                          IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    if (!picture || !GetObjectA(picture, sizeof dib, &dib)) {
        fprintf(stderr, "paint_bench: no picture\n");
        return 1;
    }
    return EnumDisplayMonitors(NULL, NULL, print_layout, 0) ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (!read_args(argc, argv))
        return 2;
    QueryPerformanceFrequency(&freq);
    h_instance = GetModuleHandleA(NULL);
    if (print_layouts_only)
        return print_layouts();
    make_drawing_objects();
    InterlockedExchange(&secs_left, 20);
    printf("paint bench: %d calls of each kind per size; screen %dx%d\n", calls,
           GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
    for (size_t i = 0; i < sizes.size(); i++)
        if (!bench_size(sizes[i]))
            return 1;
    return 0;
}
