/*
 * The touch settings: what the shell and the pen service do with a touch on
 * a covering window (edge swipes, press-and-hold, pen feedback, flicks),
 * which each window asks them to leave alone.
 */
#ifndef WIPEGUARD_TOUCH_H
#define WIPEGUARD_TOUCH_H

#include <windows.h>

/* Asks the shell and the pen service to leave every covering window's
 * touches alone; each window gives the settings back as it is destroyed. */
void keep_touch_from_shell(void);
/* The same for one window made later (by a change of display). */
void keep_touch_from_window(HWND hwnd);
void release_touch_settings(HWND hwnd);

#endif
