// remote_call: runs a system function inside another process, for probe.
//
// Wine answers GetClassLong for another process's window only for the fields
// its server keeps (the class style among them), not for the brush, cursor
// or icon, and GDI handles mean nothing outside their process. So those are
// read inside the program: a few bytes of code that push the arguments and
// call the function run there on a thread of their own, and the thread's exit
// code is the result. System DLLs sit at the same address in every process of
// a session, which remote_call checks before it calls.
#ifndef WG_REMOTE_CALL_H
#define WG_REMOTE_CALL_H

#include <windows.h>

enum { REMOTE_BYTES = 256, REMOTE_DATA = 128, REMOTE_WAIT_MS = 5000 };

struct Remote {
    HANDLE process;
    DWORD pid;
    BYTE *block; // REMOTE_BYTES in the program: code, then a data area
};

// Opens process pid and gives it a block for the code; 0 on failure.
int remote_open(Remote *r, DWORD pid);
void remote_close(Remote *r);
// Calls the stdcall function module!name(args) in the program; 1 on success.
int remote_call(Remote *r, const char *module, const char *name, const DWORD *args, int nargs,
                DWORD *result);

#endif
