#include "touch.h"

#include <propsys.h>
#include <tpcshrd.h>

#include <string.h>

#include "window_api.h"
#include "window_set.h"

/* What the shell and the pen service make of a touch is theirs, not a
 * message to our windows: each covering window asks them to leave it be.
 * Every one of these is best effort and never traced; a system that lacks
 * one (Windows 7, Wine) or refuses it covers the screens all the same. */

/* Read by the tablet service at each contact: no press-and-hold (the
 * right-click emulation and its ring), no pen tap or barrel feedback, no
 * flicks and no keys made from them. */
static const char tablet_property[] = "MicrosoftTabletPenServiceProperty";
static const DWORD tablet_disable_flags =
    TABLET_DISABLE_PRESSANDHOLD | TABLET_DISABLE_PENTAPFEEDBACK |
    TABLET_DISABLE_PENBARRELFEEDBACK | TABLET_DISABLE_FLICKS |
    TABLET_DISABLE_FLICKFALLBACKKEYS;

/* System.EdgeGesture.DisableTouchWhenFullscreen, which the toolchain's
 * headers lack.  It holds only for a window the size of its monitor, which
 * every covering window is. */
static const PROPERTYKEY PKEY_EdgeGesture_DisableTouchWhenFullscreen = {
    { 0x32CE38B2, 0x2C9A, 0x41B1, { 0x9B, 0xC5, 0xB3, 0x78, 0x43, 0x94, 0xAA, 0x44 } },
    2,
};

/* The touch visualizations turned off.  The headers show FEEDBACK_TYPE only
 * to builds for Windows 8 and later, and this one runs on Windows 7. */
static const int touch_feedback_types[] = {
    1,   /* FEEDBACK_TOUCH_CONTACTVISUALIZATION */
    7,   /* FEEDBACK_TOUCH_TAP */
    8,   /* FEEDBACK_TOUCH_DOUBLETAP */
    9,   /* FEEDBACK_TOUCH_PRESSANDHOLD */
    10,  /* FEEDBACK_TOUCH_RIGHTTAP */
};

typedef BOOL (WINAPI *SetWindowFeedbackSettingProc)(HWND, int, DWORD, UINT32,
                                                    const void *);
typedef HRESULT (WINAPI *SHGetPropertyStoreForWindowProc)(HWND, REFIID,
                                                          void **);

/* Found by keep_touch_from_shell; kept so that each window can give its
 * shell property back when it is destroyed. */
static SHGetPropertyStoreForWindowProc get_window_property_store;

/* VT_BOOL sets the edge-gesture switch; VT_EMPTY removes it again, which
 * the shell wants done before the window goes, or it keeps what it holds
 * for the value. */
static void set_edge_gesture_switch(HWND hwnd, VARTYPE type)
{
    IPropertyStore *store = NULL;
    if (!get_window_property_store ||
        FAILED(get_window_property_store(hwnd, __uuidof(IPropertyStore),
                                         (void **)&store)) ||
        !store)
        return;
    PROPVARIANT value;
    memset(&value, 0, sizeof value);
    value.vt = type;
    value.boolVal = type == VT_BOOL ? VARIANT_TRUE : VARIANT_FALSE;
    store->SetValue(PKEY_EdgeGesture_DisableTouchWhenFullscreen, value);
    store->Release();
}

/* Found by keep_touch_from_shell, for every window made later too. */
static SetWindowFeedbackSettingProc set_feedback;

void keep_touch_from_window(HWND hwnd)
{
    SetPropA(hwnd, tablet_property, (HANDLE)(ULONG_PTR)tablet_disable_flags);
    BOOL enabled = FALSE;
    if (set_feedback)
        for (int type : touch_feedback_types)
            set_feedback(hwnd, type, 0, sizeof enabled, &enabled);
    set_edge_gesture_switch(hwnd, VT_BOOL);
}

void keep_touch_from_shell(void)
{
    /* Resolved here, once the windows are up: shell32 is large, and under
     * Wine every DLL loaded before the windows delays them. */
    get_system_entry(set_feedback, "user32.dll", "SetWindowFeedbackSetting");
    get_system_entry(get_window_property_store, "shell32.dll",
                     "SHGetPropertyStoreForWindow");
    keep_touch_from_window(main_hwnd);
    for (int n = 1; n < num_windows; n++)
        keep_touch_from_window(child_hwnds[n]);
}

void release_touch_settings(HWND hwnd)
{
    /* A window's properties must be gone before the window is. */
    RemovePropA(hwnd, tablet_property);
    set_edge_gesture_switch(hwnd, VT_EMPTY);
}
