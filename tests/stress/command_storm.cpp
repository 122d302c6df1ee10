// command_storm: another program that throws WM_COMMAND messages at a
// running wipeguard's main window from two threads at once, one sending
// (SendMessageTimeout, so a hung window shows as a timed-out send) and one
// posting (PostMessage, so the window's queue fills as fast as it can take
// it). Every answer is one JSON object per line on stdout.
//
//   command_storm storm COUNT SEED SPREAD_MS BURST
//       COUNT commands in all, half from each thread. The identifiers mix
//       the commands that act (201 default setup, 202 save), the ones that
//       only restart the timers (205 to 209, 211 to 219, 300), any 16-bit
//       word, and random high words and second parameters. Never 203, 210
//       or 220: an exit or a dialog out of a random pick would end the run
//       or hold it with nobody to close the dialog; the caller opens the
//       dialogs itself. The posting thread posts its first BURST at once and
//       spaces the rest, like the sending thread, over SPREAD_MS, so that
//       the storm lasts long enough for the caller to open and close the
//       dialogs meanwhile. When both threads are done, one last command
//       (300) is sent and must be answered: its return marks a command the
//       window has certainly handled.
//       Lines: {"storm": "started", ...}, then the tally {"done": true, ...}.
//
//   command_storm queue-limit MAX
//       How many messages a window's queue takes from PostMessage while
//       nobody fetches them (up to MAX), and the error of the first refusal:
//       the platform's limit, which also bounds the expiry's own posts.
//
// Exit code 0 when the storm was carried out (whatever the window made of
// it: the tally says), 1 when there was no window or no thread, 2 for bad
// usage.

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { SEND_TIMEOUT_MS = 2000, FINAL_TIMEOUT_MS = 5000 };

// Identifiers that must never come out of a random pick (see above).
enum { ID_EXIT = 203, ID_SET_TIMEOUT = 210, ID_ABOUT = 220 };
// The last, answered command: one that only restarts the timers.
enum { ID_NOTHING = 300 };

static const WORD listed_ids[] = {201, 202, 205, 206, 207, 208, 209, 211, 212, 213,
                                  214, 215, 216, 217, 218, 219, 300};

// The kinds of message, by share of the storm.
enum { KIND_LISTED, KIND_LISTED_HIGH, KIND_WORD, KIND_WORD_HIGH, KIND_COUNT };

struct Stream {
    // In: which thread, its share and pacing.
    int sending;
    unsigned seed;
    long count;
    long burst;
    DWORD spread_ms;
    HWND target;
    DWORD start_tick;
    // Out: the tally.
    long ok, timed_out, failed;
    DWORD first_error;
    long kinds[KIND_COUNT];
    long defaults, saves;
    DWORD last_ms;
};

static unsigned next_random(unsigned *state)
{
    // xorshift32: cheap, and the same storm again from the same seed.
    unsigned x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

static int forbidden(WORD id)
{
    return id == ID_EXIT || id == ID_SET_TIMEOUT || id == ID_ABOUT;
}

// One message's wParam and lParam, and its kind.
static int pick(unsigned *rng, WPARAM *wparam, LPARAM *lparam)
{
    int kind = (int)(next_random(rng) % KIND_COUNT);
    WORD id;
    WORD high = 0;
    if (kind == KIND_LISTED || kind == KIND_LISTED_HIGH) {
        id = listed_ids[next_random(rng) % (sizeof listed_ids / sizeof listed_ids[0])];
    } else {
        do
            id = (WORD)next_random(rng);
        while (forbidden(id));
    }
    if (kind == KIND_LISTED_HIGH || kind == KIND_WORD_HIGH)
        high = (WORD)(next_random(rng) | 1);
    *wparam = MAKEWPARAM(id, high);
    // A control's handle would stand here; the program ignores it.
    *lparam = (kind == KIND_WORD_HIGH) ? (LPARAM)next_random(rng) : 0;
    return kind;
}

static DWORD WINAPI run_stream(void *param)
{
    Stream *s = (Stream *)param;
    unsigned rng = s->seed;
    for (long i = 0; i < s->count; i++) {
        if (i >= s->burst && s->spread_ms) {
            DWORD due = (DWORD)((unsigned long long)s->spread_ms * i / s->count);
            DWORD now = GetTickCount() - s->start_tick;
            if (now < due)
                Sleep(due - now);
        }
        WPARAM wparam;
        LPARAM lparam;
        s->kinds[pick(&rng, &wparam, &lparam)]++;
        WORD id = LOWORD(wparam);
        s->defaults += id == 201;
        s->saves += id == 202;
        BOOL ok;
        if (s->sending) {
            DWORD_PTR result = 0;
            SetLastError(0);
            ok = SendMessageTimeoutA(s->target, WM_COMMAND, wparam, lparam, SMTO_NORMAL,
                                     SEND_TIMEOUT_MS, &result) != 0;
            if (!ok && (GetLastError() == ERROR_TIMEOUT || GetLastError() == 0)) {
                s->timed_out++;
                continue;
            }
        } else {
            ok = PostMessageA(s->target, WM_COMMAND, wparam, lparam);
        }
        if (ok) {
            s->ok++;
        } else {
            if (!s->failed)
                s->first_error = GetLastError();
            s->failed++;
        }
    }
    s->last_ms = GetTickCount() - s->start_tick;
    return 0;
}

static void put_stream(const char *name, const Stream *s)
{
    printf("\"%s\": {\"count\": %ld, \"ok\": %ld, \"timed_out\": %ld, \"failed\": %ld, "
           "\"first_error\": %lu, \"listed\": %ld, \"listed_high\": %ld, \"word\": %ld, "
           "\"word_high\": %ld, \"defaults\": %ld, \"saves\": %ld, \"ms\": %lu}",
           name, s->count, s->ok, s->timed_out, s->failed, (unsigned long)s->first_error,
           s->kinds[KIND_LISTED], s->kinds[KIND_LISTED_HIGH], s->kinds[KIND_WORD],
           s->kinds[KIND_WORD_HIGH], s->defaults, s->saves, (unsigned long)s->last_ms);
}

static int cmd_storm(long count, unsigned seed, DWORD spread_ms, long burst)
{
    HWND target = FindWindowA("TalAppClass", NULL);
    if (!target) {
        printf("{\"error\": \"no TalAppClass window\"}\n");
        return 1;
    }
    Stream streams[2];
    memset(streams, 0, sizeof streams);
    DWORD start = GetTickCount();
    for (int i = 0; i < 2; i++) {
        streams[i].sending = i == 0;
        // Different seeds: the two threads do not mirror each other.
        streams[i].seed = (seed ? seed : 1) * 2654435761u + (unsigned)i * 40503u + 1;
        streams[i].count = count / 2 + (i == 0 ? count % 2 : 0);
        streams[i].burst = i == 0 ? 0 : burst;
        streams[i].spread_ms = spread_ms;
        streams[i].target = target;
        streams[i].start_tick = start;
    }
    printf("{\"storm\": \"started\", \"hwnd\": %lu, \"count\": %ld, \"seed\": %u}\n",
           (unsigned long)(ULONG_PTR)target, count, seed);
    fflush(stdout);

    HANDLE threads[2];
    for (int i = 0; i < 2; i++) {
        threads[i] = CreateThread(NULL, 0, run_stream, &streams[i], 0, NULL);
        if (!threads[i]) {
            printf("{\"error\": \"CreateThread\", \"code\": %lu}\n", GetLastError());
            return 1;
        }
    }
    // Each send is bounded, so a thread cannot take longer than its pacing
    // plus one timeout a message; past that the storm itself is broken.
    DWORD bound = spread_ms + (DWORD)(count / 2 + 1) * SEND_TIMEOUT_MS;
    DWORD waited = WaitForMultipleObjects(2, threads, TRUE, bound);
    if (waited == WAIT_TIMEOUT) {
        printf("{\"error\": \"storm threads still running after %lu ms\"}\n",
               (unsigned long)bound);
        return 1;
    }

    DWORD_PTR result = 0;
    DWORD before = GetTickCount() - start;
    BOOL answered = SendMessageTimeoutA(target, WM_COMMAND, ID_NOTHING, 0, SMTO_NORMAL,
                                        FINAL_TIMEOUT_MS, &result) != 0;
    DWORD after = GetTickCount() - start;
    printf("{\"done\": true, ");
    put_stream("send", &streams[0]);
    printf(", ");
    put_stream("post", &streams[1]);
    printf(", \"answered\": %s, \"answer_ms\": %lu, \"ms\": %lu}\n", answered ? "true" : "false",
           (unsigned long)(after - before), (unsigned long)after);
    fflush(stdout);
    return 0;
}

static LRESULT CALLBACK sink_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

static int cmd_queue_limit(long max)
{
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = sink_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "WgQueueSink";
    if (!RegisterClassA(&wc)) {
        printf("{\"error\": \"RegisterClass\", \"code\": %lu}\n", GetLastError());
        return 1;
    }
    HWND sink = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, NULL, NULL,
                                wc.hInstance, NULL);
    if (!sink) {
        printf("{\"error\": \"CreateWindowEx\", \"code\": %lu}\n", GetLastError());
        return 1;
    }
    // This thread never fetches, so every accepted post stays queued.
    long accepted = 0;
    DWORD error = 0;
    DWORD start = GetTickCount();
    while (accepted < max) {
        if (!PostMessageA(sink, WM_USER, (WPARAM)accepted, 0)) {
            error = GetLastError();
            break;
        }
        accepted++;
    }
    printf("{\"accepted\": %ld, \"max\": %ld, \"refused\": %s, \"error\": %lu, \"ms\": %lu}\n",
           accepted, max, accepted < max ? "true" : "false", (unsigned long)error,
           (unsigned long)(GetTickCount() - start));
    DestroyWindow(sink);
    return 0;
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    int rc = 2;
    if (argc == 6 && strcmp(argv[1], "storm") == 0) {
        long count = strtol(argv[2], NULL, 0);
        long burst = strtol(argv[5], NULL, 0);
        if (count > 0 && burst >= 0)
            rc = cmd_storm(count, (unsigned)strtoul(argv[3], NULL, 0),
                           (DWORD)strtoul(argv[4], NULL, 0), burst);
    } else if (argc == 3 && strcmp(argv[1], "queue-limit") == 0) {
        long max = strtol(argv[2], NULL, 0);
        if (max > 0)
            rc = cmd_queue_limit(max);
    }
    if (rc == 2)
        fputs("usage: command_storm storm COUNT SEED SPREAD_MS BURST | queue-limit MAX\n",
              stderr);
    fflush(stdout);
    return rc;
}
