// The cleaning screen: where the picture and the count box go, the count's
// text, which paints fill the field, what a failed paint reports, what a
// paint leaves on the real screen, and what the drawing alone draws from its
// inputs.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <stdio.h>
#include <string>
#include <vector>

#include "countdown.h"
#include "covering_window.h"
#include "main.h"
#include "screen.h"
#include "trace.h"
#include "window_api.h"
#include "window_set.h"
#include "unit_support.h"

namespace {

/* ---- Pure computations ---- */

std::string layout_text(const ScreenLayout &l)
{
    char text[120];
    snprintf(text, sizeof text, "image %d, %d, %d x %d; box %d, %d, %d, %d",
             l.image_x, l.image_y, l.image_width, l.image_height,
             (int)l.box.left, (int)l.box.top, (int)l.box.right,
             (int)l.box.bottom);
    return text;
}

// Where the 1024 x 768 picture and the count box go on windows of each size.
TEST(Layout, Picture1024By768)
{
    struct { RECT window; ScreenLayout expected; } cases[] = {
        { { 0, 0, 1920, 1080 },     { 448, 156, 1024, 768, { 0, 0, 72, 22 } } },
        { { 1920, 0, 3200, 1024 },  { 2048, 128, 1024, 768, { 1920, 0, 1968, 21 } } },
        { { 0, 0, 1024, 768 },      { 0, 0, 1024, 768, { 0, 0, 36, 16 } } },
        { { 0, 0, 1027, 771 },      { 1, 1, 1024, 768, { 0, 0, 36, 16 } } },
        { { 0, 0, 1280, 720 },      { 128, 0, 1024, 720, { 0, 0, 48, 15 } } },
        { { 0, 0, 800, 600 },       { 0, 0, 800, 600, { 0, 0, 30, 12 } } },
        { { -1366, 0, 0, 768 },     { -1195, 0, 1024, 768, { -1366, 0, -1315, 16 } } },
        { { 0, 0, 3840, 2160 },     { 1408, 696, 1024, 768, { 0, 0, 144, 45 } } },
        // Narrower than 80 and lower than 48 pixels: a box of no size.
        { { 10, 20, 89, 67 },       { 10, 20, 79, 47, { 10, 20, 10, 20 } } },
        { { 10, 20, 90, 68 },       { 10, 20, 80, 48, { 10, 20, 13, 21 } } },
    };
    for (const auto &c : cases) {
        const RECT &w = c.window;
        SCOPED_TRACE(testing::Message() << "window " << w.left << ", " << w.top
                                        << ", " << w.right << ", " << w.bottom);
        EXPECT_EQ(layout_text(c.expected),
                  layout_text(layout_screen(w, 1024, 768)));
    }
}

// The count is at least three digits, zero-padded.
TEST(CountText, ZeroPadded)
{
    struct { int secs; const char *text; } cases[] = {
        { 20, "020" }, { 5, "005" }, { 1234, "1234" }, { -5, "-05" }, { 0, "000" },
    };
    for (const auto &c : cases) {
        char text[16];
        EXPECT_STREQ(c.text, format_count(text, sizeof text, c.secs)) << c.secs;
    }
}

/* ---- Painting, on the program's own windows ---- */

// Leaves a monitor that is not the primary, off the visible screen.
BOOL secondary_monitor_off_screen(HMONITOR monitor, MONITORINFOEXA *info)
{
    int n = (int)(UINT_PTR)monitor;
    SetRect(&info->rcMonitor, 1920 + 800 * n, 0, 2720 + 800 * n, 600);
    info->rcWork = info->rcMonitor;
    info->dwFlags = 0;
    snprintf(info->szDevice, sizeof info->szDevice, "\\\\.\\DISPLAY%d", n + 1);
    return TRUE;
}

class Paint : public ProgramWindowsTest {
protected:
    void SetUp() override
    {
        start_trace_recording();
        ProgramWindowsTest::SetUp();
    }

    // The main window on the real monitor as start-up makes it, and
    // `secondaries` secondary windows more through the program's own
    // enumeration callback, with only their monitors invented.
    void open_windows(int secondaries)
    {
        ASSERT_EQ(1, initialize_app_wnd());
        ASSERT_EQ(1, init_child_windows());
        ASSERT_EQ(1, num_windows) << "the test display has one monitor";
        ScopedSwap read(window_api.read_monitor_info, secondary_monitor_off_screen);
        for (int n = 1; n <= secondaries; n++)
            do_for_each_secondary_monitor((HMONITOR)(UINT_PTR)n, NULL, NULL, 0);
        ASSERT_EQ(1 + secondaries, num_windows);
        traced.clear();
    }

    void TearDown() override
    {
        stop_trace_recording();
        ProgramWindowsTest::TearDown();
        secs_left = 0;
    }
};

// Only the first paints, one for each window, fill the field.
TEST_F(Paint, FieldFills)
{
    ASSERT_NO_FATAL_FAILURE(open_windows(2));
    struct { int window; int paint_count; } paints[] = {
        { 1, 1 }, { 1, 2 }, { 1, 3 },  // three fills, all for window 1
        { 0, 3 }, { 2, 3 }, { 1, 3 },
    };
    int number = 0;
    for (const auto &p : paints) {
        HWND hwnd = p.window ? child_hwnds[p.window] : main_hwnd;
        paint_screen(hwnd);
        EXPECT_EQ(p.paint_count, paint_count) << "after paint " << ++number
                                              << ", of window " << p.window;
    }
    EXPECT_TRUE(traced.empty()) << traced.front();
}

// A picture that is no DIB section is reported, and nothing is filled.
TEST_F(Paint, PictureWithoutSection)
{
    ASSERT_NO_FATAL_FAILURE(open_windows(0));
    // A handle that no longer names a bitmap: the query answers 0.  (A
    // device-dependent bitmap would not do: the query fills its BITMAP part
    // and answers 24.)
    HBITMAP gone = CreateBitmap(8, 8, 1, 32, NULL);
    ASSERT_TRUE(gone != NULL);
    DeleteObject(gone);
    splash_bitmap = gone;

    paint_screen(main_hwnd);

    EXPECT_EQ(std::vector<std::string>({ "paint_screen: failed to get pointer to dib section" }),
              without_line_numbers(traced));
    EXPECT_EQ(0, paint_count);
    EXPECT_TRUE(splash_bitmap == gone);
}

// A handle that is no window draws nothing and reports nothing.
TEST_F(Paint, NoWindow)
{
    ASSERT_NO_FATAL_FAILURE(open_windows(0));
    HWND gone = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, NULL,
                                NULL, h_instance, NULL);
    ASSERT_TRUE(gone != NULL);
    DestroyWindow(gone);

    paint_screen(gone);

    EXPECT_TRUE(traced.empty()) << traced.front();
    EXPECT_EQ(0, paint_count);
}

// A module without the picture is reported at every paint.
TEST_F(Paint, NoPictureResource)
{
    ASSERT_NO_FATAL_FAILURE(open_windows(0));
    h_instance = GetModuleHandleA("kernel32.dll");

    paint_screen(main_hwnd);
    paint_screen(main_hwnd);

    EXPECT_EQ(std::vector<std::string>(
                  2, "paint_screen: failed to load TAL bitmap from resource"),
              without_line_numbers(traced));
    EXPECT_TRUE(splash_bitmap == NULL);
    EXPECT_EQ(0, paint_count);
}

/* ---- What a paint leaves on the screen ---- */

const COLORREF field = FIELD_COLOUR;
const COLORREF black = RGB(0, 0, 0);
const COLORREF white = RGB(255, 255, 255);
const COLORREF marker = RGB(255, 0, 0);  // drawn before a paint; the painter never uses it

std::string colour_text(COLORREF c)
{
    char text[32];
    snprintf(text, sizeof text, "%d, %d, %d", GetRValue(c), GetGValue(c),
             GetBValue(c));
    return text;
}

// A copy of the whole screen, taken in one transfer: reading a million
// pixels one by one from the screen takes minutes.
struct Screenshot {
    int width, height;
    std::vector<COLORREF> pixels;
    COLORREF at(int x, int y) const { return pixels[y * width + x]; }
};

Screenshot take_screenshot()
{
    Screenshot shot = { GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), {} };
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = shot.width;
    info.bmiHeader.biHeight = -shot.height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = NULL;
    HDC screen = GetDC(NULL);
    HDC copy = CreateCompatibleDC(screen);
    HBITMAP section = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    if (copy && section) {
        HGDIOBJ old = SelectObject(copy, section);
        if (BitBlt(copy, 0, 0, shot.width, shot.height, screen, 0, 0, SRCCOPY)) {
            const DWORD *p = (const DWORD *)bits;
            for (int i = 0; i < shot.width * shot.height; i++)
                shot.pixels.push_back(RGB(p[i] >> 16 & 0xFF, p[i] >> 8 & 0xFF, p[i] & 0xFF));
        }
        SelectObject(copy, old);
    }
    if (section)
        DeleteObject(section);
    if (copy)
        DeleteDC(copy);
    ReleaseDC(NULL, screen);
    return shot;
}

struct Pixel {
    const char *what;
    int x, y;
    COLORREF colour;
};

// Every pixel as expected; a failure names the point and both colours.
void expect_pixels(const Screenshot &shot, const std::vector<Pixel> &pixels)
{
    for (const Pixel &p : pixels)
        EXPECT_EQ(colour_text(p.colour), colour_text(shot.at(p.x, p.y)))
            << p.what << " at " << p.x << ", " << p.y;
}

void cover_screen_with_marker()
{
    HDC screen = GetDC(NULL);
    HBRUSH brush = CreateSolidBrush(marker);
    RECT all = { 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) };
    FillRect(screen, &all, brush);
    DeleteObject(brush);
    ReleaseDC(NULL, screen);
}

// Compares the picture, pixel by pixel, with the screen at x, y; gives the
// number of differing pixels and describes the first.
int picture_mismatches(const Screenshot &shot, int left, int top, std::string *first)
{
    DIBSECTION dib;
    if (!splash_bitmap || GetObjectA(splash_bitmap, sizeof dib, &dib) != sizeof dib) {
        *first = "no picture section";
        return -1;
    }
    // Bottom-up rows of 24-bit blue, green, red, each padded to 4 bytes.
    const BYTE *bits = (const BYTE *)dib.dsBm.bmBits;
    int width = dib.dsBmih.biWidth, height = dib.dsBmih.biHeight;
    int stride = (width * 3 + 3) & ~3;
    int mismatches = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const BYTE *p = bits + (height - 1 - y) * stride + 3 * x;
            COLORREF want = RGB(p[2], p[1], p[0]);
            COLORREF got = shot.at(left + x, top + y);
            if (want != got && mismatches++ == 0)
                *first = "picture pixel " + std::to_string(x) + ", " + std::to_string(y) +
                         ": expected " + colour_text(want) + ", screen " + colour_text(got);
        }
    return mismatches;
}

// Inside the outline of the count box of a 1920 x 1080 window (0, 0, 72, 22).
int count_in_box_interior(const Screenshot &shot, COLORREF colour)
{
    int found = 0;
    for (int y = 1; y < 21; y++)
        for (int x = 1; x < 71; x++)
            found += shot.at(x, y) == colour;
    return found;
}

// The first paint fills the field and the box; later paints show a white box.
TEST_F(Paint, FirstAndLater)
{
    ASSERT_NO_FATAL_FAILURE(open_windows(0));
    ASSERT_EQ(1920, GetSystemMetrics(SM_CXSCREEN)) << "the test display is 1920 x 1080";
    ASSERT_EQ(1080, GetSystemMetrics(SM_CYSCREEN)) << "the test display is 1920 x 1080";
    // The window's first expose erases it with the class brush; paint after
    // that, or the erase wipes the paint out.
    HDC screen = GetDC(NULL);
    DWORD start = GetTickCount();
    while (GetPixel(screen, 200, 540) != field && GetTickCount() - start < 5000)
        flush_events(50);
    ASSERT_EQ(colour_text(field), colour_text(GetPixel(screen, 200, 540)))
        << "the main window never showed";
    flush_events(200, 200);
    ReleaseDC(NULL, screen);

    // Whatever still shows the marker afterwards, the paint did not touch.
    cover_screen_with_marker();
    ASSERT_EQ(colour_text(marker), colour_text(take_screenshot().at(200, 540)))
        << "this platform does not read back what was drawn on the screen";
    InterlockedExchange(&secs_left, 20);
    paint_screen(main_hwnd);
    EXPECT_EQ(1, paint_count);

    Screenshot shot = take_screenshot();
    ASSERT_EQ(size_t(1920 * 1080), shot.pixels.size());
    expect_pixels(shot, {
        { "outline, left", 0, 540, black },
        { "outline, right", 1919, 540, black },
        { "outline, top", 960, 0, black },
        { "outline, bottom", 960, 1079, black },
        { "field", 200, 540, field },
        { "field", 1700, 1000, field },
        { "field left of the picture", 447, 540, field },
        { "field right of the picture", 1472, 540, field },
        { "field above the picture", 960, 155, field },
        { "field below the picture", 960, 924, field },
        { "box outline, right", 71, 11, black },
        { "box outline, bottom", 36, 21, black },
        { "field right of the box", 72, 11, field },
        { "field below the box", 36, 22, field },
        { "box, filled with the field", 3, 11, field },
    });
    std::string first;
    EXPECT_EQ(0, picture_mismatches(shot, 448, 156, &first)) << first;
    // The count: black digits on their own white background.
    EXPECT_GT(count_in_box_interior(shot, black), 0);
    EXPECT_GT(count_in_box_interior(shot, white), 0);

    // The one fill is done: the next paint leaves the field alone and draws
    // the box with the context's own white brush.
    cover_screen_with_marker();
    InterlockedExchange(&secs_left, 5);
    paint_screen(main_hwnd);
    EXPECT_EQ(1, paint_count);

    shot = take_screenshot();
    ASSERT_EQ(size_t(1920 * 1080), shot.pixels.size());
    expect_pixels(shot, {
        { "not filled", 200, 540, marker },
        { "not filled", 0, 540, marker },
        { "not filled, right of the box", 72, 11, marker },
        { "box outline, right", 71, 11, black },
        { "box outline, bottom", 36, 21, black },
        { "box, white", 3, 11, white },
    });
    EXPECT_EQ(0, picture_mismatches(shot, 448, 156, &first)) << first;
    EXPECT_GT(count_in_box_interior(shot, black), 0);
    EXPECT_EQ(0, count_in_box_interior(shot, marker));
}

/* ---- The drawing, on a context of the test's own ---- */

// A 32-bit top-down DIB section of w x h, every pixel `colour`.
HBITMAP make_section(HDC dc, int w, int h, COLORREF colour)
{
    BITMAPINFO bi;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = NULL;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    if (bmp) {
        DWORD pixel = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
        std::fill((DWORD *)bits, (DWORD *)bits + w * h, pixel);
    }
    return bmp;
}

// draw_screen draws from its inputs alone: the field only when it is given
// one (the painter's first paint of a window), the picture where the layout
// says, then the box; and a picture it cannot draw leaves the box undrawn,
// so that the painter's report of the failure is the whole of that paint.
TEST(DrawScreen, Order)
{
    const COLORREF green = RGB(0, 160, 0);
    make_drawing_objects();
    HDC dc = CreateCompatibleDC(NULL);
    ASSERT_TRUE(dc != NULL);
    HBITMAP target = make_section(dc, 120, 60, marker);
    HBITMAP picture = make_section(dc, 16, 8, green);
    ASSERT_TRUE(target != NULL && picture != NULL);
    DIBSECTION dib;
    ASSERT_EQ((int)sizeof dib, GetObjectA(picture, sizeof dib, &dib));
    DIBSECTION no_pixels = dib;
    no_pixels.dsBm.bmBits = NULL;

    RECT whole = { 0, 0, 120, 60 };
    ScreenLayout layout = { 50, 30, 16, 8, { 0, 0, 36, 16 } };
    struct {
        const char *what;
        const RECT *field;
        const DIBSECTION *picture;
        BOOL drawn;
        std::vector<Pixel> pixels;
    } cases[] = {
        { "first paint: field, picture, box filled with the field", &whole, &dib, TRUE, {
            { "field", 100, 50, field }, { "picture", 57, 33, green },
            { "box outline", 35, 8, black }, { "box inside", 2, 8, field } } },
        { "later paint: no field", NULL, &dib, TRUE, {
            { "field untouched", 100, 50, marker }, { "picture", 57, 33, green },
            { "box outline", 35, 8, black }, { "box inside", 2, 8, white } } },
        { "picture without pixels: no box", NULL, &no_pixels, FALSE, {
            { "field untouched", 100, 50, marker }, { "picture", 57, 33, marker },
            { "no box outline", 35, 8, marker }, { "no box inside", 2, 8, marker } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HGDIOBJ old = SelectObject(dc, target);
        RECT all = { 0, 0, 120, 60 };
        HBRUSH brush = CreateSolidBrush(marker);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        SelectObject(dc, GetStockObject(WHITE_BRUSH));

        EXPECT_EQ(c.drawn, draw_screen(dc, &layout, c.picture, c.field, 20));
        GdiFlush();
        for (const Pixel &p : c.pixels)
            EXPECT_EQ(colour_text(p.colour), colour_text(GetPixel(dc, p.x, p.y)))
                << p.what << " at " << p.x << ", " << p.y;
        SelectObject(dc, old);
    }
    DeleteObject(picture);
    DeleteObject(target);
    DeleteDC(dc);
    release_drawing_objects();
}

}  // namespace
