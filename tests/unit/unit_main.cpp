// The entry of every unit test program: the tests run on a thread of their
// own, and the process ends only once every other thread of it has ended.
//
// Why: GoogleTest on Windows keeps its thread-local values (the SCOPED_TRACE
// stack, the failure reporter) in a registry that starts a watcher thread
// the first time a thread uses one; the watcher waits for that thread to
// end.  Had the tests run on the main thread, the watcher would still be
// waiting when the process exits.  Wine's exit kills such a thread while the
// exiting thread already runs the C library's exit, and under load the
// killed thread now and then faults in its signal handler: the process then
// ends with SIGSEGV after "[  PASSED  ]".  When the tests' thread ends, its
// watcher wakes, frees what it guards and ends too; winmm's timer thread
// ends once its last timer is killed.  The main thread waits for both.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>

namespace {

// Long enough for a thread that is already ending on a loaded machine, short
// against the tests' own time limit.
const DWORD threads_end_within_ms = 10000;

// How many threads of this process there are besides the calling one; -1
// when the system cannot say.
int other_thread_count()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int others = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more;
         more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
            entry.th32ThreadID != GetCurrentThreadId())
            others++;
    CloseHandle(snapshot);
    return others;
}

// Waits until the calling thread is the process's only one; false when
// another is still there after ms.
bool wait_for_other_threads_to_end(DWORD ms)
{
    const ULONGLONG end = GetTickCount64() + ms;
    while (other_thread_count() != 0) {
        if (GetTickCount64() >= end)
            return false;
        Sleep(5);
    }
    return true;
}

DWORD WINAPI run_tests(LPVOID)
{
    return (DWORD)RUN_ALL_TESTS();
}

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    HANDLE tests = CreateThread(NULL, 0, run_tests, NULL, 0, NULL);
    if (!tests) {
        fprintf(stderr, "unit tests: no thread to run them on (error %lu)\n",
                GetLastError());
        return 1;
    }
    // The tests' own time limit (CTest's) bounds this wait.
    WaitForSingleObject(tests, INFINITE);
    DWORD result = 1;
    GetExitCodeThread(tests, &result);
    CloseHandle(tests);

    // A thread left running is a fault of the test that started it (a
    // timer never stopped, say): the program fails and says so.
    if (!wait_for_other_threads_to_end(threads_end_within_ms)) {
        fprintf(stderr,
                "unit tests: %d other thread(s) of this process still running "
                "%lu ms after the tests ended\n",
                other_thread_count(), threads_end_within_ms);
        fflush(stderr);
        return 1;
    }
    return (int)result;
}
