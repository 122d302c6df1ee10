// remote_call: see remote_call.h.

#include "remote_call.h"

#include <tlhelp32.h>

#include <string.h>

// A call into the other process goes through a block that remote_open allocates there: remote_call
// writes a small stub at its start, runs it on a new thread and waits, and remote_close gives back
// the block and the handle. Each call overwrites the previous stub, so calls on one Remote must
// not overlap. The base lookup gives NULL when the module is not found, which makes remote_call
// refuse.
static void *remote_base_of(DWORD pid, const char *module)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snap == INVALID_HANDLE_VALUE)
        return NULL;
    MODULEENTRY32 me;
    me.dwSize = sizeof me;
    void *base = NULL;
    for (BOOL more = Module32First(snap, &me); more && !base; more = Module32Next(snap, &me))
        if (_stricmp(me.szModule, module) == 0)
            base = me.modBaseAddr;
    CloseHandle(snap);
    return base;
}

int remote_open(Remote *r, DWORD pid)
{
    r->pid = pid;
    r->process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                 PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE,
                             FALSE, pid);
    if (!r->process)
        return 0;
    r->block = (BYTE *)VirtualAllocEx(r->process, NULL, REMOTE_BYTES, MEM_COMMIT | MEM_RESERVE,
                                      PAGE_EXECUTE_READWRITE);
    if (!r->block) {
        CloseHandle(r->process);
        return 0;
    }
    return 1;
}

// Only for a Remote that remote_open accepted; on failure that function has already released what
// it took.
void remote_close(Remote *r)
{
    VirtualFreeEx(r->process, r->block, 0, MEM_RELEASE);
    CloseHandle(r->process);
}

int remote_call(Remote *r, const char *module, const char *name, const DWORD *args,
                       int nargs, DWORD *result)
{
    HMODULE local = GetModuleHandleA(module);
    FARPROC fn = local ? GetProcAddress(local, name) : NULL;
    if (!fn || remote_base_of(r->pid, module) != (void *)local)
        return 0;
    BYTE code[64];
    int n = 0;
    // Last argument first, so args[0] ends on top of the stack as stdcall wants. Three arguments
    // make 3 * 5 + 10 = 25 bytes of code, well below REMOTE_DATA.
    for (int i = nargs - 1; i >= 0; i--) {
        code[n++] = 0x68; // push imm32
        memcpy(code + n, &args[i], 4);
        n += 4;
    }
    DWORD target = (DWORD)(ULONG_PTR)fn;
    code[n++] = 0xB8; // mov eax, imm32
    memcpy(code + n, &target, 4);
    n += 4;
    code[n++] = 0xFF; // call eax
    code[n++] = 0xD0;
    // The callee has popped its own arguments, and eax still holds its result, which becomes the
    // thread's exit code.
    code[n++] = 0xC2; // ret 4: the thread routine's own argument
    code[n++] = 0x04;
    code[n++] = 0x00;
    if (!WriteProcessMemory(r->process, r->block, code, n, NULL))
        return 0;
    FlushInstructionCache(r->process, r->block, n);
    HANDLE thread = CreateRemoteThread(r->process, NULL, 0, (LPTHREAD_START_ROUTINE)r->block,
                                       NULL, 0, NULL);
    if (!thread)
        return 0;
    // On a timeout the exit code is not read and *result stays as it was.
    int ok = WaitForSingleObject(thread, REMOTE_WAIT_MS) == WAIT_OBJECT_0 &&
             GetExitCodeThread(thread, result);
    CloseHandle(thread);
    return ok;
}

