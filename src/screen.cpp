#include "screen.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

HBRUSH bkgnd_brush;
HBITMAP splash_bitmap;

ScreenLayout layout_screen(RECT window, int image_width, int image_height)
{
    ScreenLayout layout;
    int width = abs(window.right - window.left);
    int height = abs(window.bottom - window.top);

    /* A window smaller than the picture squeezes it in that dimension only;
     * otherwise the picture keeps its size, centred, rounding down. */
    int spare_x = width - image_width;
    int spare_y = height - image_height;
    layout.image_x = spare_x < 0 ? window.left : window.left + (spare_x >> 1);
    layout.image_width = spare_x < 0 ? width : image_width;
    layout.image_y = spare_y < 0 ? window.top : window.top + (spare_y >> 1);
    layout.image_height = spare_y < 0 ? height : image_height;

    layout.box.left = window.left;
    layout.box.top = window.top;
    layout.box.right = window.left + 3 * (width / 80);
    layout.box.bottom = window.top + height / 48;
    return layout;
}

char *format_count(char *text, size_t size, int secs)
{
    snprintf(text, size, "%03d", secs);
    return text;
}

void draw_count_box(HDC dc, RECT box, int count)
{
    Rectangle(dc, box.left, box.top, box.right, box.bottom);
    char text[16];
    format_count(text, sizeof text, count);
    DrawTextA(dc, text, (int)strlen(text), &box,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_INTERNAL);
}

BOOL draw_screen(HDC dc, const ScreenLayout *layout, const DIBSECTION *picture,
                 const RECT *field, int count)
{
    if (field) {
        SelectObject(dc, bkgnd_brush);
        Rectangle(dc, field->left, field->top, field->right, field->bottom);
    }
    /* Straight from the section's own pixels and header: no copy. */
    if (!StretchDIBits(dc, layout->image_x, layout->image_y,
                       layout->image_width, layout->image_height, 0, 0,
                       picture->dsBmih.biWidth, picture->dsBmih.biHeight,
                       picture->dsBm.bmBits, (BITMAPINFO *)&picture->dsBmih,
                       DIB_RGB_COLORS, SRCCOPY))
        return FALSE;
    draw_count_box(dc, layout->box, count);
    return TRUE;
}
