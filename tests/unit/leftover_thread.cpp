// A test program whose one test passes but leaves a thread running: the
// entry that every unit test program shares must fail it and say why.
#include <gtest/gtest.h>

#include <windows.h>

namespace {

DWORD WINAPI wait_for_ever(LPVOID)
{
    Sleep(INFINITE);
    return 0;
}

// Passes, but leaves a thread running when it ends.
TEST(LeftoverThread, LeavesAThread)
{
    HANDLE thread = CreateThread(NULL, 0, wait_for_ever, NULL, 0, NULL);
    ASSERT_TRUE(thread != NULL);
    CloseHandle(thread);
}

}  // namespace
