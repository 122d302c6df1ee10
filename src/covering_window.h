/*
 * What a covering window is and how one is made, in one place for start-up
 * and for a change of display: its two classes (by name; whoever registers
 * a class gives its procedure), its styles and place over a whole monitor,
 * its title by window number, its touch settings, and the drawing objects
 * the classes take.
 */
#ifndef WIPEGUARD_COVERING_WINDOW_H
#define WIPEGUARD_COVERING_WINDOW_H

#include <windows.h>

#include "window_api.h"
#include "window_set.h"

/* Posted, never sent, to a covering window to have it paint itself once. */
#define WM_REPAINT_SCREEN WM_USER

/* The main window's class and the secondary windows'. */
extern const char main_class_name[];
extern const char secondary_class_name[];

/* The secondary windows' titles by window number; slot 0 (the main
 * window's number) stays empty. */
extern const char *const secondary_titles[MAX_WINDOWS];

/* Where a covering window goes on a monitor: the whole monitor rectangle,
 * taskbar included. */
WindowPlace window_place_from_monitor(RECT monitor);

/* The registration both classes get, with the procedure the caller gives;
 * 0 also when the class is registered already. */
int register_covering_class(const char *class_name, WNDPROC proc);

/* Makes window number n of class_name at place, with the title its number
 * gives, and asks the shell and the pen service to leave its touches alone;
 * not shown (start-up and a change of display show it each their own way)
 * and not in the set yet.  NULL, with the system's error, when it cannot be
 * made. */
HWND make_covering_window(const char *class_name, int n, WindowPlace place);

/* Destroys every secondary window of the set that is still there. */
void close_secondary_windows(void);

/* The pointer over the windows: a cursor with every pixel transparent,
 * made only for system cursor sizes that fit its 32 x 32 planes. */
extern HCURSOR blank_cursor;
int blank_cursor_fits(int width, int height);
HCURSOR create_blank_cursor(void);

/* The drawing objects the window classes take: the field brush and the
 * blank cursor.  Start-up makes them; the main window's close releases
 * them, and the splash picture with them, and clears the handles. */
void make_drawing_objects(void);
void release_drawing_objects(void);

#endif
