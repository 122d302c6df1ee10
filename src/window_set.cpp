#include "window_set.h"

HWND main_hwnd;
HWND child_hwnds[MAX_WINDOWS];
int num_windows;

int window_set_count(void)
{
    return __atomic_load_n(&num_windows, __ATOMIC_SEQ_CST);
}

HWND window_set_entry(int n)
{
    return __atomic_load_n(&child_hwnds[n], __ATOMIC_SEQ_CST);
}

void set_window_count(int count)
{
    __atomic_store_n(&num_windows, count, __ATOMIC_SEQ_CST);
}

void set_window_entry(int n, HWND hwnd)
{
    __atomic_store_n(&child_hwnds[n], hwnd, __ATOMIC_SEQ_CST);
}

HWND window_of(int n)
{
    return n == 0 ? main_hwnd : window_set_entry(n);
}

int is_in_window_set(HWND hwnd)
{
    if (hwnd == main_hwnd)
        return 1;
    int count = window_set_count();
    for (int n = 1; n < count; n++)
        if (window_set_entry(n) == hwnd)
            return 1;
    return 0;
}

/* Written on the user-interface thread, read on the hook thread. */
static HWND volatile dialog_hwnd;

void set_command_dialog(HWND dialog)
{
    InterlockedExchangePointer((PVOID volatile *)&dialog_hwnd, dialog);
}

HWND command_dialog(void)
{
    return (HWND)InterlockedCompareExchangePointer((PVOID volatile *)&dialog_hwnd,
                                                   NULL, NULL);
}

/* Set by the expiry before it asks the windows to close, and by the
 * backstop before its close. */
static volatile LONG expiry_closing;

void begin_covering_end(void)
{
    InterlockedExchange(&expiry_closing, 1);
}

int covering_is_ending(void)
{
    return InterlockedCompareExchange(&expiry_closing, 0, 0) != 0;
}
