/*
 * The accessibility hot keys off while the count runs: Shift pressed five
 * times (Sticky Keys), Num Lock held five seconds (Toggle Keys) and the
 * right Shift held eight seconds (Filter Keys) each bring up a window of
 * the system's above ours, which a wipe can set off.  Only a hot key whose
 * feature is not on already is turned off, and each is put back as it was
 * when the run ends, the way full-screen games do it.  Nothing is stored
 * in the user's profile, so a run that dies leaves the settings as they
 * were after the next sign-in.
 */
#ifndef WIPEGUARD_ACCESSIBILITY_KEYS_H
#define WIPEGUARD_ACCESSIBILITY_KEYS_H

#include <windows.h>

/* The seam: the one system call these settings go through, so that a test
 * can play a system with the features on, off, or refusing (Wine has none
 * of them).  Defaults to the real function; nothing but tests changes it. */
typedef struct AccessibilityApi {
    BOOL (WINAPI *system_parameters)(UINT action, UINT param, PVOID data,
                                     UINT win_ini);
} AccessibilityApi;

extern AccessibilityApi accessibility_api;
extern const AccessibilityApi accessibility_real_api;

/* Reads the three features and turns off the hot key of each that is not
 * on; a refused call is traced and leaves that feature as it is.  Called
 * once, by start-up. */
void keep_accessibility_keys_off(void);

/* Puts back each feature that keep_accessibility_keys_off changed, and
 * forgets it; a refusal is traced.  Harmless a second time. */
void restore_accessibility_keys(void);

#endif
