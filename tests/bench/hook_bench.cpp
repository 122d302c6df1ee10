/*
 * How fast the input hooks answer, against the 1 s after which Windows
 * removes a low-level hook (LowLevelHooksTimeout, at most 1000 ms from
 * Windows 10 1709).  A storm of events, a mix of keys (letters, the
 * Windows key, Alt+Tab, Ctrl+Esc), pointer moves, clicks and wheel notches:
 *
 *   1. the hook procedures alone, called directly with each event, with no
 *      dialog and with a dialog of ours in the foreground (the path that
 *      looks at the dialog);
 *   2. the real hook thread (start_input_hooks) with the events sent
 *      through SendInput one at a time: under Wine a sender waits until the
 *      hooks have answered, so each SendInput's time is the answer's time as
 *      the system sees it, the thread's wake-up included;
 *   3. for reference, the same SendInputs with no hook in place.
 *
 *   hook_bench [--events N]       N events each (default 5000)
 *
 * Prints median, p99 and max of each; exits 1 when the hooks did not come.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "input_hooks.h"
#include "window_set.h"

static double counter_ms;

static double now_ms(void)
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart * counter_ms;
}

/* One event of the storm, as SendInput takes it; the mix repeats every 16. */
static INPUT storm_event(int i)
{
    INPUT in;
    memset(&in, 0, sizeof in);
    static const WORD keys[] = { 'A', VK_LWIN, VK_TAB, VK_ESCAPE, 'Z', VK_APPS };
    switch (i % 16) {
    case 0: case 1: case 2: case 3: case 4: case 5:
        in.type = INPUT_MOUSE;
        in.mi.dx = (i % 7) - 3;
        in.mi.dy = (i % 5) - 2;
        in.mi.dwFlags = MOUSEEVENTF_MOVE;
        break;
    case 6: case 8:
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        break;
    case 7: case 9:
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = MOUSEEVENTF_LEFTUP;
        break;
    case 10:
        in.type = INPUT_MOUSE;
        in.mi.mouseData = (DWORD)(i & 32 ? WHEEL_DELTA : -WHEEL_DELTA);
        in.mi.dwFlags = MOUSEEVENTF_WHEEL;
        break;
    default:
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = keys[(i / 16) % 6];
        in.ki.dwFlags = (i % 16) & 1 ? KEYEVENTF_KEYUP : 0;
        break;
    }
    return in;
}

static void put_figures(const char *what, std::vector<double> &ms)
{
    std::sort(ms.begin(), ms.end());
    size_t n = ms.size();
    double p99 = ms[std::min(n - 1, (n * 99) / 100)];
    printf("hook %-44s median %8.4f ms  p99 %8.4f ms  max %8.3f ms  (%zu events; "
           "limit 1000 ms: %s)\n", what, ms[n / 2], p99, ms[n - 1], n,
           ms[n - 1] < 1000.0 ? "met" : "MISSED");
    fflush(stdout);
}

/* The procedures alone, with the structures the system would hand them. */
static void time_procedures(int events, const char *what)
{
    std::vector<double> ms;
    ms.reserve(events);
    POINT at = { 960, 540 };
    for (int i = 0; i < events; i++) {
        INPUT in = storm_event(i);
        double t0, t1;
        if (in.type == INPUT_KEYBOARD) {
            KBDLLHOOKSTRUCT k;
            memset(&k, 0, sizeof k);
            k.vkCode = in.ki.wVk;
            k.flags = in.ki.wVk == VK_TAB ? LLKHF_ALTDOWN : 0;
            WPARAM msg = in.ki.dwFlags & KEYEVENTF_KEYUP ? WM_KEYUP : WM_KEYDOWN;
            if (k.flags)
                msg = msg == WM_KEYUP ? WM_SYSKEYUP : WM_SYSKEYDOWN;
            t0 = now_ms();
            keyboard_hook(HC_ACTION, msg, (LPARAM)&k);
            t1 = now_ms();
        } else {
            MSLLHOOKSTRUCT m;
            memset(&m, 0, sizeof m);
            at.x += in.mi.dx;
            at.y += in.mi.dy;
            m.pt = at;
            WPARAM msg = in.mi.dwFlags & MOUSEEVENTF_LEFTDOWN ? WM_LBUTTONDOWN
                       : in.mi.dwFlags & MOUSEEVENTF_LEFTUP ? WM_LBUTTONUP
                       : in.mi.dwFlags & MOUSEEVENTF_WHEEL ? WM_MOUSEWHEEL
                       : WM_MOUSEMOVE;
            t0 = now_ms();
            mouse_hook(HC_ACTION, msg, (LPARAM)&m);
            t1 = now_ms();
        }
        ms.push_back(t1 - t0);
    }
    put_figures(what, ms);
}

static void time_sends(int events, const char *what)
{
    std::vector<double> ms;
    ms.reserve(events);
    for (int i = 0; i < events; i++) {
        INPUT in = storm_event(i);
        double t0 = now_ms();
        SendInput(1, &in, sizeof in);
        ms.push_back(now_ms() - t0);
    }
    put_figures(what, ms);
}

int main(int argc, char **argv)
{
    int events = 5000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!strcmp(argv[i], "--events"))
            events = atoi(argv[i + 1]);
    if (events < 100)
        return 2;
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    counter_ms = 1000.0 / (double)f.QuadPart;

    /* A window of ours to stand for a command's dialog. */
    HWND dlg = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "hook bench dialog",
                               WS_POPUP | WS_VISIBLE, 800, 450, 320, 180, NULL,
                               NULL, GetModuleHandleA(NULL), NULL);
    SetForegroundWindow(dlg);

    time_procedures(events, "procedures, no dialog:");
    set_command_dialog(dlg);
    time_procedures(events, "procedures, dialog in the foreground:");
    set_command_dialog(NULL);

    time_sends(events, "SendInput, no hook (reference):");
    if (!start_input_hooks())
        return 1;
    for (int i = 0; i < 500 && input_hooks_in_place() < 2; i++)
        Sleep(10);
    if (input_hooks_in_place() < 2) {
        printf("hook bench: the hooks were not in place after 5 s\n");
        stop_input_hooks();
        return 1;
    }
    time_sends(events, "SendInput answered by the hook thread:");
    stop_input_hooks();
    DestroyWindow(dlg);
    return 0;
}
