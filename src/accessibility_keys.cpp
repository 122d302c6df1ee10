#include "accessibility_keys.h"

#include <stddef.h>
#include <string.h>

#include "trace.h"

const AccessibilityApi accessibility_real_api = { SystemParametersInfoA };
AccessibilityApi accessibility_api = accessibility_real_api;

/* The features as they were before the run, as read. */
static STICKYKEYS sticky_keys;
static TOGGLEKEYS toggle_keys;
static FILTERKEYS filter_keys;

/* The three records differ in length but all begin with their size and
 * their flags, which is all that is changed here. */
static_assert(offsetof(STICKYKEYS, dwFlags) == offsetof(TOGGLEKEYS, dwFlags) &&
                  offsetof(STICKYKEYS, dwFlags) == offsetof(FILTERKEYS, dwFlags),
              "the flags lie at one place in all three records");

typedef struct HotKeyFeature {
    UINT get, set;
    const char *get_name, *set_name;
    void *saved;        /* the record as read before the run */
    UINT size;
    DWORD on;           /* the feature itself is on */
    DWORD hot_keys;     /* its hot key, and the question it asks first */
    int changed;        /* turned off by us, to be put back */
} HotKeyFeature;

static HotKeyFeature features[] = {
    { SPI_GETSTICKYKEYS, SPI_SETSTICKYKEYS, "SPI_GETSTICKYKEYS", "SPI_SETSTICKYKEYS",
      &sticky_keys, sizeof sticky_keys, SKF_STICKYKEYSON,
      SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY, 0 },
    { SPI_GETTOGGLEKEYS, SPI_SETTOGGLEKEYS, "SPI_GETTOGGLEKEYS", "SPI_SETTOGGLEKEYS",
      &toggle_keys, sizeof toggle_keys, TKF_TOGGLEKEYSON,
      TKF_HOTKEYACTIVE | TKF_CONFIRMHOTKEY, 0 },
    { SPI_GETFILTERKEYS, SPI_SETFILTERKEYS, "SPI_GETFILTERKEYS", "SPI_SETFILTERKEYS",
      &filter_keys, sizeof filter_keys, FKF_FILTERKEYSON,
      FKF_HOTKEYACTIVE | FKF_CONFIRMHOTKEY, 0 },
};

static DWORD *flags_of(void *record)
{
    return (DWORD *)((BYTE *)record + offsetof(STICKYKEYS, dwFlags));
}

static void turn_hot_key_off(HotKeyFeature *f)
{
    f->changed = 0;
    memset(f->saved, 0, f->size);
    *(UINT *)f->saved = f->size;
    if (!accessibility_api.system_parameters(f->get, f->size, f->saved, 0)) {
        TRACE("SystemParametersInfo %s failed: ecode %d", f->get_name,
              (int)GetLastError());
        return;
    }
    DWORD flags = *flags_of(f->saved);
    /* A feature the person uses stays as it is, hot key and all. */
    if ((flags & f->on) || !(flags & f->hot_keys))
        return;
    FILTERKEYS off;  /* the longest of the three records */
    memcpy(&off, f->saved, f->size);
    *flags_of(&off) = flags & ~f->hot_keys;
    if (!accessibility_api.system_parameters(f->set, f->size, &off, 0)) {
        TRACE("SystemParametersInfo %s failed: ecode %d", f->set_name,
              (int)GetLastError());
        return;
    }
    f->changed = 1;
}

void keep_accessibility_keys_off(void)
{
    for (HotKeyFeature &f : features)
        turn_hot_key_off(&f);
}

void restore_accessibility_keys(void)
{
    for (HotKeyFeature &f : features) {
        if (!f.changed)
            continue;
        f.changed = 0;
        if (!accessibility_api.system_parameters(f.set, f.size, f.saved, 0))
            TRACE("SystemParametersInfo %s failed: ecode %d", f.set_name,
                  (int)GetLastError());
    }
}
