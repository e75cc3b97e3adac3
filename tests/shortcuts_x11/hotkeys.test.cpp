// Global grabs on a real X server, pressed through XTest by xdotool while the
// focus is elsewhere.
#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "bridges/keys/hotkeys_x11.h"

namespace {

using namespace std::chrono_literals;

// Collects what the service's callback reports so that the test can wait for it. The mutex guards
// the list between the callback and the waiting test.
struct Presses {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<support::KeyCombination, bool>> seen;

    void add(const support::KeyCombination& c, bool pressed) {
        std::lock_guard lock(mutex);
        seen.emplace_back(c, pressed);
        changed.notify_all();
    }
    // Waits for a total since the start, not for new entries, and returns false when the time runs
    // out.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 3000ms) {
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, so presses that arrived earlier are counted
        // and a notification cannot be missed.
        return changed.wait_for(lock, limit, [&] { return seen.size() >= count; });
    }
};

const support::KeyCombination CONTROL_ALT_A{support::CONTROL | support::ALT, "KeyA"};
const support::HotkeyUse USE{"capture", "截屏"};

// Clears modifiers that are held down for the length of the stroke, and returns 0 on success.
int xdotool(const std::string& keys) { return std::system(("xdotool key --clearmodifiers " + keys).c_str()); }

TEST(X11Hotkeys, AGrabbedCombinationArrivesWhateverHasTheFocus) {
    Presses presses;
    auto service = bridges::start_x11_hotkeys(nullptr, [&](const support::KeyCombination& c, bool pressed) {
        presses.add(c, pressed);
    });
    ASSERT_TRUE(service) << service.error();
    ASSERT_TRUE((*service)->grab(CONTROL_ALT_A, USE));
    ASSERT_EQ(xdotool("ctrl+alt+a"), 0);
    // One stroke reports a press and a release, so the totals go 2, then 4, and a fifth entry
    // would mean the grab is still active.
    ASSERT_TRUE(presses.wait_for(2));
    EXPECT_EQ(presses.seen[0].first, CONTROL_ALT_A);
    EXPECT_TRUE(presses.seen[0].second);
    EXPECT_FALSE(presses.seen[1].second) << "then its release";

    // NumLock on: the same combination still arrives.
    ASSERT_EQ(std::system("xdotool key Num_Lock"), 0);
    // X compares the modifier state exactly and NumLock is part of it, so a grab for Control and
    // Alt alone would miss this stroke.
    ASSERT_EQ(xdotool("ctrl+alt+a"), 0);
    EXPECT_TRUE(presses.wait_for(4));
    // The lock belongs to the X server and would stay on for later tests.
    ASSERT_EQ(std::system("xdotool key Num_Lock"), 0);

    ASSERT_TRUE((*service)->release(CONTROL_ALT_A));
    ASSERT_EQ(xdotool("ctrl+alt+a"), 0);
    // This wait is expected to run out, hence the short limit.
    EXPECT_FALSE(presses.wait_for(5, 300ms)) << "released: no longer ours";
}

TEST(X11Hotkeys, ACombinationAnotherClientHoldsIsRefused) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode a = XKeysymToKeycode(other, XK_a);
    XGrabKey(other, a, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Xlib buffers requests; without this the service could ask first and get the combination.
    XSync(other, False);

    auto service = bridges::start_x11_hotkeys(nullptr, [](const support::KeyCombination&, bool) {});
    ASSERT_TRUE(service);
    auto refused = (*service)->grab(CONTROL_ALT_A, USE);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "已被其他程序占用");
    // The server drops a client's grabs when its connection closes, which frees the combination
    // for the same service.
    XCloseDisplay(other);
    EXPECT_TRUE((*service)->grab(CONTROL_ALT_A, USE)) << "free again once the other client is gone";
    EXPECT_FALSE((*service)->grab({support::CONTROL, "NoSuchKey"}, USE));
}

} // namespace
