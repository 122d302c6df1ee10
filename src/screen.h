/*
 * The cleaning screen's drawing, apart from where its device context comes
 * from: the layout of the picture and the count box on a window, and the
 * drawing itself, which the painter, the tests, the benchmark and probe all
 * use.
 */
#ifndef WIPEGUARD_SCREEN_H
#define WIPEGUARD_SCREEN_H

#include <windows.h>

/* The field's colour, one step darker than the picture's own background. */
#define FIELD_COLOUR RGB(236, 236, 236)

/* Of FIELD_COLOUR: the field's fill, and the background of both window
 * classes.  Made at start-up with the classes' other drawing objects
 * (covering.h), released with them by the main window's close. */
extern HBRUSH bkgnd_brush;

/* The splash picture, loaded by the first paint and deleted with the
 * drawing objects. */
extern HBITMAP splash_bitmap;

/* The cleaning screen of a window: the picture's destination and the count
 * box, both in screen coordinates. */
typedef struct ScreenLayout {
    int image_x, image_y, image_width, image_height;
    RECT box;
} ScreenLayout;
ScreenLayout layout_screen(RECT window, int image_width, int image_height);

/* The count as shown in the box ("%03d"); returns text. */
char *format_count(char *text, size_t size, int secs);

/* Draws the count box: its outline, filled with the context's brush, and
 * the count centred in it, in the context's font and colours. */
void draw_count_box(HDC dc, RECT box, int count);

/* Draws the cleaning screen on dc: field (when not NULL) filled with the
 * field brush first, then the picture where the layout puts it, then the
 * count box.  Returns FALSE, with the system's error, when the picture
 * could not be drawn; the box is then left undrawn. */
BOOL draw_screen(HDC dc, const ScreenLayout *layout, const DIBSECTION *picture,
                 const RECT *field, int count);

#endif
