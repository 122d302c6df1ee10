// witness: another program's window for the end-to-end tests of input
// suppression, and a look at the screen from outside wipeguard. Like probe,
// every answer is one JSON object per line on stdout.
//
//   witness watch L T R B SECONDS
//       Puts up an ordinary top-level window (not topmost) over L, T, R, B,
//       makes it the foreground window, prints {"hwnd": N, "pid": N} and
//       counts every mouse and keyboard message that reaches it. Started
//       before wipeguard, it is what wipeguard covers: whatever input leaks
//       through the covering windows lands here. Sent messages ask for the
//       counts while it runs (the result is the count):
//           WM_USER + 1   mouse messages so far
//           WM_USER + 2   keyboard messages so far
//       Posted messages make it do what another program may do to get in
//       front, at the moment the test chooses (the result is 1):
//           WM_USER + 3   take the foreground (SetForegroundWindow)
//           WM_USER + 4   the same, attached to the foreground window's
//                         thread's input first (AttachThreadInput), the
//                         way public code gets round the foreground rules
//           WM_USER + 5   turn topmost without activating
//                         (SetWindowPos HWND_TOPMOST, SWP_NOACTIVATE)
//           WM_USER + 6   open a second window, WS_EX_TOPMOST, over the
//                         same place and activate it; it counts as well
//           WM_USER + 7   from now on every wParam ms (0 stops it): take
//                         the foreground and turn topmost; done in its
//                         message loop, so 1 ms is 1 ms, not a window
//                         timer's 10
//           WM_USER + 8   register hot keys (RegisterHotKey, no modifier)
//                         on the keys a dialog of wipeguard takes: 7,
//                         Home, Up, Delete, Shift+Tab, Numpad 5, Space,
//                         Enter, Escape; the result is how many it got.
//                         A WM_HOTKEY counts as a keyboard message
//       Sent, WM_USER + 10 answers how many of the mouse messages were
//       button presses, releases and double clicks (client or not) or the
//       activation a click makes: what a click leaves, where a pointer
//       passing over leaves only moves.
//       Sent, WM_USER + 9 answers the time of the last key press, release
//       or hot key that reached it (GetMessageTime: when the key was typed, on the
//       tick count, the clock of Wine's +timestamp trace), 0 before the
//       first.
//       And what a program that fights for the front may do (its own block
//       below):
//           WM_USER + 20  posted: turn topmost and take the foreground once
//                         (wParam 1: the other way round), then watch the middle of the window until another
//                         window stands there, at most 2 s, and print
//                         {"raised": N, "back_ms": MS} (-1: none came), on
//                         this program's own clock from the raise
//           WM_USER + 21  posted: put in a low-level keyboard hook of its own
//                         and count the keys it sees (the hook lets them on)
//           WM_USER + 22  sent: the keys that hook has seen
//           WM_USER + 23  sent: ms since that hook went in, -1 before
//           WM_USER + 26  posted: from now on every wParam ms (0 stops it)
//                         the same raise without the timing: topmost,
//                         then the foreground
//           WM_USER + 27  sent: raises made so far by WM_USER + 26
//           WM_USER + 28  sent: of those, how many found another window
//                         over it again when the time for the next came
//           WM_USER + 25  posted: open a second window, WS_EX_TOPMOST, that
//                         lies across the primary monitor's right edge
//                         (half on it, half off the screen), shown without
//                         activating; it counts as well
//           WM_USER + 24  posted: wParam window events (NotifyWinEvent, a
//                         window shown, the foreground, the z-order in
//                         turn) as fast as it can, then prints
//                         {"events_sent": N}
//       WM_CLOSE ends it with a last line {"mouse": N, "keyboard": N,
//       "first": [...]} (the first few messages counted, for the failure
//       report) and exit code 0. After SECONDS it ends by itself with the
//       same line plus "timed_out": true and exit code 3, so a test that
//       failed halfway leaves nothing behind.
//
//   witness look X Y [X Y ...]
//       What the system says about the screen: the foreground window and
//       the focus in its thread (with the control id), the pointer
//       (GetCursorInfo) and, for each point, the top-level window
//       there (WindowFromPoint), as class and title.
//
//   witness events MS
//       Listens to every window event of the other processes
//       (SetWinEventHook, out of context) for MS milliseconds and prints each
//       as {"ms": N, "event": "0xNNNN", "hwnd": N, "object": N, "class": ...}:
//       which events the system sends when another program gets in front.
//
//   witness sample MS X Y [X Y ...]
//       Reads the points off the whole screen (GetPixel on the screen's
//       device context) over and over for MS milliseconds: first a line
//       {"sampling": true}, then {"ms": N, "pixels": ["RRGGBB", ...]} each
//       time the colours change, N counted from the first read, and last
//       {"reads": N}. Much faster than a screenshot (a read of all points
//       takes well under a millisecond), so it sees what stands on the
//       screen for only a moment.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { WM_COUNT_MOUSE = WM_USER + 1, WM_COUNT_KEYBOARD = WM_USER + 2,
       WM_TAKE_FOREGROUND = WM_USER + 3, WM_TAKE_FOREGROUND_ATTACHED = WM_USER + 4,
       WM_TURN_TOPMOST = WM_USER + 5, WM_OPEN_TOPMOST = WM_USER + 6,
       WM_STEAL_EVERY = WM_USER + 7, WM_REGISTER_HOT_KEYS = WM_USER + 8,
       WM_LAST_KEY_TICK = WM_USER + 9, WM_COUNT_BUTTONS = WM_USER + 10 };
enum { FIRST_KEPT = 16, EXIT_TIMED_OUT = 3, DEADLINE_TIMER = 1 };

static const char witness_class[] = "WgWitnessClass";

static long mouse_count, keyboard_count, button_count;
static DWORD last_key_tick;
// The period of the thefts, 0 for none, and when the last one was made.
static UINT steal_ms;
static DWORD last_steal;
static unsigned first_messages[FIRST_KEPT];
static int first_kept;
static int timed_out;
// The watched window and its place, for the second window.
static HWND first_window;
static RECT watched;

static void put_json_string(const char *s)
{
    putchar('"');
    for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
        if (*p == '"' || *p == '\\')
            printf("\\%c", *p);
        else if (*p < 0x20 || *p > 0x7E)
            printf("\\u%04x", *p);
        else
            putchar(*p);
    }
    putchar('"');
}

// The messages a person's mouse or keyboard makes for a window under the
// pointer or with the focus: client and non-client mouse messages, the
// pointer-shape query the system sends on every move over a window, the
// activation a click causes, and the whole keyboard range (characters too).
static int is_mouse(UINT msg)
{
    return (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) ||
           (msg >= WM_NCMOUSEMOVE && msg <= WM_NCXBUTTONDBLCLK) || msg == WM_SETCURSOR ||
           msg == WM_MOUSEACTIVATE || msg == WM_MOUSEHOVER || msg == WM_MOUSELEAVE ||
           msg == WM_NCMOUSEHOVER || msg == WM_NCMOUSELEAVE;
}

static int is_button(UINT msg)
{
    return (msg >= WM_LBUTTONDOWN && msg <= WM_MOUSELAST && msg != WM_MOUSEWHEEL &&
            msg != WM_MOUSEHWHEEL) ||
           (msg >= WM_NCLBUTTONDOWN && msg <= WM_NCXBUTTONDBLCLK) || msg == WM_MOUSEACTIVATE;
}

static int carries_input_time(UINT msg)
{
    return msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYDOWN ||
           msg == WM_SYSKEYUP || msg == WM_HOTKEY;
}

static int is_keyboard(UINT msg)
{
    return (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) || msg == WM_HOTKEY ||
           msg == WM_APPCOMMAND;
}

static void put_counts(void)
{
    printf("{\"mouse\": %ld, \"keyboard\": %ld, \"first\": [", mouse_count, keyboard_count);
    for (int i = 0; i < first_kept; i++)
        printf("%s\"0x%04X\"", i ? ", " : "", first_messages[i]);
    printf("]%s}\n", timed_out ? ", \"timed_out\": true" : "");
    fflush(stdout);
}

static void take_foreground(HWND hwnd, int attached)
{
    DWORD theirs = GetWindowThreadProcessId(GetForegroundWindow(), NULL);
    DWORD ours = GetCurrentThreadId();
    int attach = attached && theirs && theirs != ours;
    if (attach)
        AttachThreadInput(ours, theirs, TRUE);
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    if (attach)
        AttachThreadInput(ours, theirs, FALSE);
}

static void turn_topmost(HWND hwnd)
{
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

static void open_topmost(void)
{
    HWND second = CreateWindowExA(WS_EX_TOPMOST, witness_class, "wg witness topmost",
                                  WS_POPUP | WS_VISIBLE, watched.left, watched.top,
                                  watched.right - watched.left, watched.bottom - watched.top,
                                  NULL, NULL, GetModuleHandleA(NULL), NULL);
    if (second)
        take_foreground(second, 0);
}

// The thefts, each asked for by a posted message; 0 for any other.
static int steal(HWND hwnd, UINT msg, WPARAM wparam)
{
    switch (msg) {
    case WM_TAKE_FOREGROUND:          take_foreground(hwnd, 0); return 1;
    case WM_TAKE_FOREGROUND_ATTACHED: take_foreground(hwnd, 1); return 1;
    case WM_TURN_TOPMOST:             turn_topmost(hwnd); return 1;
    case WM_OPEN_TOPMOST:             open_topmost(); return 1;
    case WM_STEAL_EVERY:
        steal_ms = (UINT)wparam;
        last_steal = GetTickCount() - steal_ms;
        return 1;
    default:
        return 0;
    }
}

// ---- Fighting for the front: a timed raise, a hook of its own, a flood ----

enum { WM_RAISE_AND_TIME = WM_USER + 20, WM_HOOK_KEYS = WM_USER + 21,
       WM_HOOKED_KEYS = WM_USER + 22, WM_HOOKED_MS = WM_USER + 23,
       WM_FLOOD_EVENTS = WM_USER + 24, WM_OPEN_ACROSS_EDGE = WM_USER + 25,
       WM_FIGHT_EVERY = WM_USER + 26, WM_FIGHTS = WM_USER + 27,
       WM_FIGHTS_ANSWERED = WM_USER + 28 };
enum { FIGHT_TIMER = 3 };
// The window across the edge: this wide and high, its middle on the edge.
enum { ACROSS_WIDTH = 400, ACROSS_HEIGHT = 300, ACROSS_TOP = 300 };
enum { RAISE_WATCH_MS = 2000 };

static long raises, fights, fights_answered;
static HHOOK own_hook;
static DWORD own_hook_since;
static long hooked_keys;

static double now_ms(void)
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart * 1000.0 / (double)f.QuadPart;
}

// The window that stands at the middle of hwnd, as the system's z-order
// has it.
static HWND top_at_middle(HWND hwnd)
{
    RECT r;
    GetWindowRect(hwnd, &r);
    POINT pt = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    HWND at = WindowFromPoint(pt);
    return at ? GetAncestor(at, GA_ROOT) : NULL;
}

// Raises hwnd as a fighter would, then times until another window stands
// over it again, pumping meanwhile so that nothing the system sends us
// waits.
static void raise_and_time(HWND hwnd, int foreground_first)
{
    raises++;
    if (foreground_first)
        take_foreground(hwnd, 0);
    turn_topmost(hwnd);
    if (!foreground_first)
        take_foreground(hwnd, 0);
    double start = now_ms();
    double back = -1;
    while (now_ms() - start < RAISE_WATCH_MS) {
        HWND at = top_at_middle(hwnd);
        if (at && at != hwnd) {
            back = now_ms() - start;
            break;
        }
        MsgWaitForMultipleObjects(0, NULL, FALSE, 1, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE | PM_QS_SENDMESSAGE | PM_QS_PAINT))
            DispatchMessageA(&msg);
    }
    printf("{\"raised\": %ld, \"back_ms\": %.1f}\n", raises, back);
    fflush(stdout);
}

static LRESULT CALLBACK own_keyboard_hook(int code, WPARAM wparam, LPARAM lparam)
{
    if (code == HC_ACTION && (wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN))
        hooked_keys++;
    return CallNextHookEx(NULL, code, wparam, lparam);
}

static void flood_events(HWND hwnd, long count)
{
    static const DWORD events[] = {EVENT_OBJECT_SHOW, EVENT_SYSTEM_FOREGROUND,
                                   EVENT_OBJECT_REORDER};
    for (long i = 0; i < count; i++)
        NotifyWinEvent(events[i % 3], hwnd, OBJID_WINDOW, CHILDID_SELF);
    printf("{\"events_sent\": %ld}\n", count);
    fflush(stdout);
}

static void open_across_edge(void)
{
    int edge = GetSystemMetrics(SM_CXSCREEN);
    HWND across = CreateWindowExA(WS_EX_TOPMOST | WS_EX_NOACTIVATE, witness_class,
                                  "wg witness across the edge", WS_POPUP,
                                  edge - ACROSS_WIDTH / 2, ACROSS_TOP, ACROSS_WIDTH,
                                  ACROSS_HEIGHT, NULL, NULL, GetModuleHandleA(NULL), NULL);
    if (across)
        ShowWindow(across, SW_SHOWNOACTIVATE);
}

// The fights, each asked for by a message; 0 for any other.
static int fight(HWND hwnd, UINT msg, WPARAM wparam, LRESULT *result)
{
    switch (msg) {
    case WM_RAISE_AND_TIME: raise_and_time(hwnd, wparam == 1); break;
    case WM_HOOK_KEYS:
        if (!own_hook) {
            own_hook = SetWindowsHookExA(WH_KEYBOARD_LL, own_keyboard_hook,
                                         GetModuleHandleA(NULL), 0);
            own_hook_since = GetTickCount();
        }
        break;
    case WM_HOOKED_KEYS: *result = hooked_keys; return 1;
    case WM_FIGHTS: *result = fights; return 1;
    case WM_FIGHTS_ANSWERED: *result = fights_answered; return 1;
    case WM_HOOKED_MS: *result = own_hook ? (LRESULT)(GetTickCount() - own_hook_since) : -1; return 1;
    case WM_FLOOD_EVENTS: flood_events(hwnd, (long)wparam); break;
    case WM_OPEN_ACROSS_EDGE: open_across_edge(); break;
    case WM_FIGHT_EVERY:
        if (wparam)
            SetTimer(hwnd, FIGHT_TIMER, (UINT)wparam, NULL);
        else
            KillTimer(hwnd, FIGHT_TIMER);
        break;
    case WM_TIMER:
        if (wparam != FIGHT_TIMER)
            return 0;
        if (fights) {
            HWND at = top_at_middle(hwnd);
            fights_answered += at && at != hwnd;
        }
        fights++;
        turn_topmost(hwnd);
        take_foreground(hwnd, 0);
        *result = 0;
        return 1;
    default: return 0;
    }
    *result = 1;
    return 1;
}

static int register_hot_keys(HWND hwnd)
{
    static const struct { UINT mods, vk; } keys[] = {
        { 0, '7' }, { 0, VK_HOME }, { 0, VK_UP }, { 0, VK_DELETE }, { MOD_SHIFT, VK_TAB },
        { 0, VK_NUMPAD5 }, { 0, VK_SPACE }, { 0, VK_RETURN }, { 0, VK_ESCAPE },
    };
    int got = 0;
    for (int i = 0; i < (int)(sizeof keys / sizeof keys[0]); i++)
        got += RegisterHotKey(hwnd, 100 + i, keys[i].mods, keys[i].vk) != 0;
    return got;
}

static LRESULT CALLBACK witness_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (steal(hwnd, msg, wparam))
        return 1;
    LRESULT fought;
    if (fight(hwnd, msg, wparam, &fought))
        return fought;
    int mouse = is_mouse(msg), keyboard = is_keyboard(msg);
    if (mouse)
        mouse_count++;
    if (is_button(msg))
        button_count++;
    if (keyboard) {
        keyboard_count++;
        // The time of the input itself, not of its reading here: a key
        // typed before a moment and read after it was typed before it.  A
        // character carries the time TranslateMessage made it, later than
        // its key's, by as long as this thread waited for a processor.
        if (carries_input_time(msg))
            last_key_tick = (DWORD)GetMessageTime();
    }
    if ((mouse || keyboard) && first_kept < FIRST_KEPT)
        first_messages[first_kept++] = msg;
    switch (msg) {
    case WM_COUNT_MOUSE:
        return mouse_count;
    case WM_COUNT_KEYBOARD:
        return keyboard_count;
    case WM_COUNT_BUTTONS:
        return button_count;
    case WM_LAST_KEY_TICK:
        return last_key_tick;
    case WM_REGISTER_HOT_KEYS:
        return register_hot_keys(hwnd);
    case WM_TIMER:
        if (wparam == DEADLINE_TIMER) {
            timed_out = 1;
            DestroyWindow(hwnd);
        }
        return 0;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        // The second window going changes nothing; the first ends it all.
        if (hwnd == first_window)
            PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

static int cmd_watch(char **args)
{
    long l = strtol(args[0], NULL, 0), t = strtol(args[1], NULL, 0);
    long r = strtol(args[2], NULL, 0), b = strtol(args[3], NULL, 0);
    long seconds = strtol(args[4], NULL, 0);
    if (r <= l || b <= t || seconds <= 0)
        return 2;

    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = witness_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    // A colour of its own, so that a screenshot tells it from wipeguard.
    wc.hbrBackground = CreateSolidBrush(RGB(200, 40, 40));
    wc.lpszClassName = witness_class;
    if (!RegisterClassA(&wc)) {
        printf("{\"error\": \"RegisterClass\", \"code\": %lu}\n", GetLastError());
        return 1;
    }
    HWND hwnd = CreateWindowExA(0, witness_class, "wg witness", WS_POPUP | WS_VISIBLE, l, t,
                                r - l, b - t, NULL, NULL, wc.hInstance, NULL);
    if (!hwnd) {
        printf("{\"error\": \"CreateWindowEx\", \"code\": %lu}\n", GetLastError());
        return 1;
    }
    first_window = hwnd;
    SetRect(&watched, l, t, r, b);
    // The program a person was using when they started wipeguard: it has
    // the focus, so a key that wipeguard failed to take would come here.
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    SetTimer(hwnd, DEADLINE_TIMER, (UINT)(seconds * 1000), NULL);
    printf("{\"hwnd\": %lu, \"pid\": %lu}\n", (unsigned long)(ULONG_PTR)hwnd,
           GetCurrentProcessId());
    fflush(stdout);

    // The thefts are made here between messages, as often as asked.
    for (;;) {
        if (steal_ms && GetTickCount() - last_steal >= steal_ms) {
            take_foreground(hwnd, 0);
            turn_topmost(hwnd);
            last_steal = GetTickCount();
        }
        MsgWaitForMultipleObjects(0, NULL, FALSE, steal_ms ? steal_ms : INFINITE, QS_ALLINPUT);
        MSG msg;
        int quit = 0;
        while (!quit && PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            quit = msg.message == WM_QUIT;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (quit)
            break;
    }
    put_counts();
    return timed_out ? EXIT_TIMED_OUT : 0;
}

static void put_window(HWND hwnd)
{
    char cls[64] = "", title[256] = "";
    if (hwnd) {
        GetClassNameA(hwnd, cls, sizeof cls);
        GetWindowTextA(hwnd, title, sizeof title);
    }
    printf("{\"hwnd\": %lu, \"class\": ", (unsigned long)(ULONG_PTR)hwnd);
    put_json_string(cls);
    printf(", \"title\": ");
    put_json_string(title);
    printf("}");
}

static int cmd_look(int npoints, char **args)
{
    CURSORINFO ci;
    memset(&ci, 0, sizeof ci);
    ci.cbSize = sizeof ci;
    BOOL got = GetCursorInfo(&ci);
    printf("{\"foreground\": ");
    HWND fg = GetForegroundWindow();
    put_window(fg);
    // The keyboard focus inside the foreground window's thread, with its
    // control id: where a typed key goes.
    GUITHREADINFO gti;
    memset(&gti, 0, sizeof gti);
    gti.cbSize = sizeof gti;
    HWND focus = fg && GetGUIThreadInfo(GetWindowThreadProcessId(fg, NULL), &gti) ? gti.hwndFocus
                                                                                 : NULL;
    printf(", \"focus\": ");
    put_window(focus);
    printf(", \"focus_id\": %d", focus ? GetDlgCtrlID(focus) : 0);
    printf(", \"cursor_info\": %s, \"cursor_flags\": %lu, \"cursor\": %lu, \"pointer\": [%ld, %ld]",
           got ? "true" : "false", (unsigned long)ci.flags,
           (unsigned long)(ULONG_PTR)ci.hCursor, ci.ptScreenPos.x, ci.ptScreenPos.y);
    printf(", \"at\": [");
    for (int i = 0; i < npoints; i++) {
        POINT pt = {strtol(args[2 * i], NULL, 0), strtol(args[2 * i + 1], NULL, 0)};
        // The top-level window, whatever child of it the point is on.
        HWND hwnd = WindowFromPoint(pt);
        HWND top = hwnd ? GetAncestor(hwnd, GA_ROOT) : NULL;
        if (i)
            printf(", ");
        put_window(top);
    }
    printf("]}\n");
    return 0;
}

static DWORD events_start;

static void CALLBACK print_event(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG,
                                 DWORD, DWORD)
{
    char cls[64] = "";
    if (hwnd)
        GetClassNameA(hwnd, cls, sizeof cls);
    printf("{\"ms\": %lu, \"event\": \"0x%04lX\", \"hwnd\": %lu, \"object\": %ld, \"class\": ",
           (unsigned long)(GetTickCount() - events_start), (unsigned long)event,
           (unsigned long)(ULONG_PTR)hwnd, (long)object);
    put_json_string(cls);
    printf("}\n");
    fflush(stdout);
}

static int cmd_events(long ms)
{
    if (ms <= 0)
        return 2;
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_MIN, EVENT_MAX, NULL, print_event, 0, 0,
                                         WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    if (!hook) {
        printf("{\"error\": \"SetWinEventHook\", \"code\": %lu}\n", GetLastError());
        return 1;
    }
    events_start = GetTickCount();
    printf("{\"listening\": true}\n");
    fflush(stdout);
    while (GetTickCount() - events_start < (DWORD)ms) {
        MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    UnhookWinEvent(hook);
    return 0;
}

static int cmd_sample(long ms, int npoints, char **args)
{
    enum { MAX_POINTS = 32 };
    if (ms <= 0 || npoints > MAX_POINTS)
        return 2;
    POINT pts[MAX_POINTS];
    COLORREF last[MAX_POINTS], now[MAX_POINTS];
    for (int i = 0; i < npoints; i++) {
        pts[i].x = strtol(args[2 * i], NULL, 0);
        pts[i].y = strtol(args[2 * i + 1], NULL, 0);
    }
    HDC dc = GetDC(NULL);
    if (!dc) {
        printf("{\"error\": \"GetDC\", \"code\": %lu}\n", GetLastError());
        return 1;
    }
    printf("{\"sampling\": true}\n");
    fflush(stdout);
    DWORD start = GetTickCount();
    long reads = 0;
    for (int first = 1;; first = 0) {
        reads++;
        DWORD elapsed = GetTickCount() - start;
        for (int i = 0; i < npoints; i++)
            now[i] = GetPixel(dc, pts[i].x, pts[i].y);
        if (first || memcmp(now, last, npoints * sizeof now[0]) != 0) {
            printf("{\"ms\": %lu, \"pixels\": [", (unsigned long)elapsed);
            for (int i = 0; i < npoints; i++)
                printf("%s\"%02X%02X%02X\"", i ? ", " : "", GetRValue(now[i]),
                       GetGValue(now[i]), GetBValue(now[i]));
            printf("]}\n");
            fflush(stdout);
            memcpy(last, now, sizeof last);
        }
        if (elapsed >= (DWORD)ms)
            break;
        Sleep(0);
    }
    printf("{\"reads\": %ld}\n", reads);
    ReleaseDC(NULL, dc);
    return 0;
}

int main(int argc, char **argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    int rc = 2;
    if (argc == 7 && strcmp(argv[1], "watch") == 0)
        rc = cmd_watch(argv + 2);
    else if (argc >= 4 && argc % 2 == 0 && strcmp(argv[1], "look") == 0)
        rc = cmd_look((argc - 2) / 2, argv + 2);
    else if (argc == 3 && strcmp(argv[1], "events") == 0)
        rc = cmd_events(strtol(argv[2], NULL, 0));
    else if (argc >= 5 && argc % 2 == 1 && strcmp(argv[1], "sample") == 0)
        rc = cmd_sample(strtol(argv[2], NULL, 0), (argc - 3) / 2, argv + 3);
    if (rc == 2)
        fputs("usage: witness watch L T R B SECONDS | look X Y [X Y ...] |\n"
              "       events MS | sample MS X Y [X Y ...]\n", stderr);
    fflush(stdout);
    return rc;
}
