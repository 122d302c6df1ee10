// Posts refused: whole runs of WinMain in this process, each with a full
// queue standing in for the expiry's posts (Wine takes every post, so the
// refusal comes through the program's own post seam): a random number of
// the first close requests to the main window refused, and of the repaints
// too.  Every run must end by itself, save its setting and return 0.
//
//   post_refusal [--runs N] [--seed S]
//
// Prints its figures, then "size: ..." and "lost: ..." for docs/stress.md.
// Exit code 0 when nothing was lost.
#include <windows.h>

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "countdown.h"
#include "covering_window.h"
#include "main.h"
#include "mm_timer.h"
#include "registry.h"
#include "timeout.h"
#include "stress_random.h"
#include "trace.h"
#include "window_api.h"
#include "window_set.h"

static const DWORD period_secs = 1;
static const DWORD overwritten_secs = 9;

static volatile LONG close_refusals_left;
static volatile LONG repaint_refusals_left;
static volatile LONG refused_closes;
static volatile LONG timeout_line_seen;
static LARGE_INTEGER timeout_line_at;

static BOOL WINAPI refusing_post(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    volatile LONG *left = NULL;
    if (msg == WM_CLOSE && hwnd == main_hwnd)
        left = &close_refusals_left;
    else if (msg == WM_REPAINT_SCREEN)
        left = &repaint_refusals_left;
    if (left && InterlockedDecrement(left) >= 0) {
        if (left == &close_refusals_left)
            InterlockedIncrement(&refused_closes);
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return PostMessageA(hwnd, msg, wparam, lparam);
}

static void watch_trace(const char *line)
{
    if (strstr(line, "] timeout in msec = ")) {
        QueryPerformanceCounter(&timeout_line_at);
        InterlockedExchange(&timeout_line_seen, 1);
    }
}

static void store(DWORD secs)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, reg_key_path, 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                        &key, NULL) == ERROR_SUCCESS) {
        RegSetValueExA(key, "Timeout", 0, REG_DWORD, (const BYTE *)&secs, sizeof secs);
        RegCloseKey(key);
    }
}

static DWORD stored(void)
{
    DWORD secs = 0, size = sizeof secs;
    RegGetValueA(HKEY_CURRENT_USER, reg_key_path, "Timeout", RRF_RT_REG_DWORD, NULL, &secs,
                 &size);
    return secs;
}

static HANDLE run_ended;
static volatile LONG ran_out;

static DWORD WINAPI watchdog(void *)
{
    DWORD deadline = GetTickCount() + 10000;
    while (!timeout_line_seen && GetTickCount() < deadline)
        Sleep(5);
    store(overwritten_secs);  // only the close's save brings the period back
    if (WaitForSingleObject(run_ended, 10000) == WAIT_TIMEOUT) {
        InterlockedExchange(&ran_out, 1);
        PostMessageA(main_hwnd, WM_CLOSE, 0, 0);
    }
    return 0;
}

static void forget_run(void)
{
    stop_mm_timer(TIMEOUT_TIMER);
    stop_mm_timer(TICK_TIMER);
    MSG msg;
    for (int i = 0; i < 10000 && PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE); i++) {
    }
    UnregisterClassA("TalAppClass", GetModuleHandleA(NULL));
    UnregisterClassA("TalChildClass", GetModuleHandleA(NULL));
    main_hwnd = NULL;
    memset(child_hwnds, 0, sizeof child_hwnds);
    num_windows = 0;
    paint_count = 0;
    timeout_msec = 20000;
}

int main(int argc, char **argv)
{
    int runs = 20;
    unsigned seed = (unsigned)GetTickCount();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--runs"))
            runs = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--seed"))
            seed = (unsigned)strtoul(argv[i + 1], NULL, 0);
    }
    rng_state = seed ? seed : 1;
    // WinMain reads this process's own command line, which is not its.
    opterr = 0;
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    trace_observer = watch_trace;
    window_api.post_window_message = refusing_post;

    long lost_hangs = 0, lost_codes = 0, lost_saves = 0, lost_late = 0;
    long total_refused = 0;
    double longest_ms = 0;
    for (int r = 0; r < runs; r++) {
        store(period_secs);
        LONG closes = (LONG)(next_random() % 4) + 1;
        close_refusals_left = closes;
        repaint_refusals_left = (LONG)(next_random() % 3);
        refused_closes = 0;
        timeout_line_seen = 0;
        ran_out = 0;
        run_ended = CreateEventA(NULL, TRUE, FALSE, NULL);
        HANDLE dog = CreateThread(NULL, 0, watchdog, NULL, 0, NULL);

        int code = WinMain(GetModuleHandleA(NULL), NULL, (LPSTR) "", SW_SHOWNORMAL);
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        SetEvent(run_ended);
        WaitForSingleObject(dog, 20000);
        CloseHandle(dog);
        CloseHandle(run_ended);

        double took = timeout_line_seen
            ? (double)(now.QuadPart - timeout_line_at.QuadPart) * 1000.0 / (double)freq.QuadPart
            : -1;
        if (took > longest_ms)
            longest_ms = took;
        total_refused += refused_closes;
        if (ran_out) {
            lost_hangs++;
            printf("LOST: run %d did not end by itself\n", r + 1);
        }
        if (code != 0) {
            lost_codes++;
            printf("LOST: run %d exit code %d\n", r + 1, code);
        }
        if (stored() != period_secs) {
            lost_saves++;
            printf("LOST: run %d left Timeout %lu\n", r + 1, (unsigned long)stored());
        }
        // The period, then at most the backstop's grace and a loaded host.
        if (took < 0 || took > period_secs * 1000.0 + BACKSTOP_GRACE_MS + 1500) {
            lost_late++;
            printf("LOST: run %d ended %.0f ms after its start-up line\n", r + 1, took);
        }
        forget_run();
    }
    trace_observer = NULL;

    printf("refused close requests: %ld over %d runs; longest start-up line to end: %.0f ms\n",
           total_refused, runs, longest_ms);
    printf("size: %d runs of 1 s, 1-4 close requests and 0-2 repaints refused each, seed %u\n",
           runs, seed);
    if (lost_hangs + lost_codes + lost_saves + lost_late == 0) {
        printf("lost: nothing\n");
        return 0;
    }
    printf("lost: %ld hang(s), %ld exit code(s), %ld setting(s) not saved, %ld late end(s)\n",
           lost_hangs, lost_codes, lost_saves, lost_late);
    return 1;
}
