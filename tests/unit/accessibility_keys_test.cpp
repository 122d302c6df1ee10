// The accessibility hot keys turned off for a run and put back, on a
// system played by the seam: each feature on or off before, its hot key
// active or not, the calls refused.
#include "unit_support.h"

#include "accessibility_keys.h"

namespace {

const DWORD STICKY_HOT = SKF_AVAILABLE | SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY | SKF_HOTKEYSOUND;
const DWORD TOGGLE_HOT = TKF_AVAILABLE | TKF_HOTKEYACTIVE | TKF_CONFIRMHOTKEY | TKF_HOTKEYSOUND;
const DWORD FILTER_HOT = FKF_AVAILABLE | FKF_HOTKEYACTIVE | FKF_CONFIRMHOTKEY | FKF_HOTKEYSOUND;

struct AccessibilityCase {
    const char *what;
    AccessibilityFeatures before;
    bool refuse_reads, refuse_changes, refuse_putting_back;
    AccessibilityFeatures during;  // while the run goes on
    AccessibilityFeatures after;   // once it has ended
    int traced;                    // lines traced, a refused call each
};

// clang-format off
const AccessibilityCase accessibility_cases[] = {
    { "every hot key active, no feature on",
      features_with(STICKY_HOT, TOGGLE_HOT, FILTER_HOT), false, false, false,
      features_with(SKF_AVAILABLE | SKF_HOTKEYSOUND, TKF_AVAILABLE | TKF_HOTKEYSOUND,
                    FKF_AVAILABLE | FKF_HOTKEYSOUND),
      features_with(STICKY_HOT, TOGGLE_HOT, FILTER_HOT), 0 },
    { "Sticky Keys on: left as it is",
      features_with(STICKY_HOT | SKF_STICKYKEYSON, TOGGLE_HOT, FILTER_HOT), false, false, false,
      features_with(STICKY_HOT | SKF_STICKYKEYSON, TKF_AVAILABLE | TKF_HOTKEYSOUND,
                    FKF_AVAILABLE | FKF_HOTKEYSOUND),
      features_with(STICKY_HOT | SKF_STICKYKEYSON, TOGGLE_HOT, FILTER_HOT), 0 },
    { "Toggle and Filter Keys on",
      features_with(STICKY_HOT, TOGGLE_HOT | TKF_TOGGLEKEYSON, FILTER_HOT | FKF_FILTERKEYSON),
      false, false, false,
      features_with(SKF_AVAILABLE | SKF_HOTKEYSOUND, TOGGLE_HOT | TKF_TOGGLEKEYSON,
                    FILTER_HOT | FKF_FILTERKEYSON),
      features_with(STICKY_HOT, TOGGLE_HOT | TKF_TOGGLEKEYSON, FILTER_HOT | FKF_FILTERKEYSON), 0 },
    { "only the question before the hot key",
      features_with(SKF_CONFIRMHOTKEY, 0, 0), false, false, false,
      features_with(0, 0, 0), features_with(SKF_CONFIRMHOTKEY, 0, 0), 0 },
    { "every hot key off already (Wine)",
      features_with(0, 0, 0), false, false, false,
      features_with(0, 0, 0), features_with(0, 0, 0), 0 },
    { "the reads refused",
      features_with(STICKY_HOT, TOGGLE_HOT, FILTER_HOT), true, false, false,
      features_with(STICKY_HOT, TOGGLE_HOT, FILTER_HOT),
      features_with(STICKY_HOT, TOGGLE_HOT, FILTER_HOT), 3 },
    { "the changes refused",
      features_with(STICKY_HOT, TOGGLE_HOT, FILTER_HOT), false, true, false,
      features_with(STICKY_HOT, TOGGLE_HOT, FILTER_HOT),
      features_with(STICKY_HOT, TOGGLE_HOT, FILTER_HOT), 3 },
    { "putting back refused",
      features_with(STICKY_HOT, 0, 0), false, false, true,
      features_with(SKF_AVAILABLE | SKF_HOTKEYSOUND, 0, 0),
      features_with(SKF_AVAILABLE | SKF_HOTKEYSOUND, 0, 0), 1 },
};
// clang-format on

std::string flags_text(const AccessibilityFeatures &f)
{
    char text[96];
    snprintf(text, sizeof text, "sticky 0x%lx, toggle 0x%lx, filter 0x%lx (wait %lu)",
             f.sticky.dwFlags, f.toggle.dwFlags, f.filter.dwFlags, f.filter.iWaitMSec);
    return text;
}

TEST(AccessibilityKeys, OffAndBack)
{
    for (const AccessibilityCase &c : accessibility_cases) {
        SCOPED_TRACE(c.what);
        FakeAccessibility fake(c.before);
        fake_refuses_reads = c.refuse_reads;
        fake_refuses_changes = c.refuse_changes;
        start_trace_recording();

        keep_accessibility_keys_off();
        EXPECT_TRUE(fake_features == c.during) << flags_text(fake_features);
        fake_refuses_changes = c.refuse_changes || c.refuse_putting_back;
        restore_accessibility_keys();
        EXPECT_TRUE(fake_features == c.after) << flags_text(fake_features);
        // A second way out changes nothing more.
        int changes = fake_changes;
        restore_accessibility_keys();
        EXPECT_EQ(fake_changes, changes);

        stop_trace_recording();
        EXPECT_EQ((int)traced.size(), c.traced);
        for (const auto &line : traced)
            EXPECT_NE(line.find("failed: ecode 5"), std::string::npos) << line;
    }
}

}  // namespace
