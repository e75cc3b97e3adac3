// Without any desktop picture (no desktop settings, no root pixmap) every
// window still opens; glass is refused with its texts.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "shell_gtk/child.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;

// Hides every settings schema: the data folders are empty ones.
std::map<std::string, std::string> without_pictures(const test_support::TempDir& dir) {
    // GSettings looks for schemas below the XDG data folders as well as in GSETTINGS_SCHEMA_DIR,
    // so all three point at this one folder. Leaving XDG_DATA_DIRS alone would bring the system's
    // schemas back.
    std::filesystem::create_directories(dir.path() / "data");
    return {{"XDG_DATA_DIRS", (dir.path() / "data").string()},
            {"XDG_DATA_HOME", (dir.path() / "data").string()},
            {"GSETTINGS_SCHEMA_DIR", (dir.path() / "data").string()}};
}

// Also false when no display opens, so a false answer alone does not prove that the root window
// was read.
bool root_pixmap_set() {
    Display* x = XOpenDisplay(nullptr);
    if (!x) return false;
    // With True the atom is only looked up: None means no client has interned the name yet, and
    // the && below then skips the read.
    Atom name = XInternAtom(x, "_XROOTPMAP_ID", True);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A missing property still returns Success, with count 0, so the count decides. One 32-bit
    // unit is enough to tell.
    bool set = name != None && XGetWindowProperty(x, DefaultRootWindow(x), name, 0, 1, False, AnyPropertyType, &type,
                                                  &format, &count, &after, &data) == Success && count > 0;
    // Xlib can allocate a buffer even for an empty property, so the pointer is tested, not the
    // count.
    if (data) XFree(data);
    XCloseDisplay(x);
    return set;
}

TEST(NoDesktopPicture, GlassIsRefusedWithItsTextAndWindowsStillWork) {
    ASSERT_FALSE(root_pixmap_set()) << "this display has a root pixmap";
    test_support::TempDir dir;
    Child probe({QV_GLASS_PROBE}, without_pictures(dir));
    ASSERT_TRUE(probe.wait_prefix("ready")) << probe.error_text();
    probe.send("open note-bare 50 50");
    ASSERT_TRUE(probe.wait_prefix("opened note-bare")) << probe.error_text();
    probe.send("material note-bare 1 0");
    EXPECT_EQ(probe.wait_prefix("material note-bare"), "material note-bare error 无法应用组件毛玻璃，原材质设置已保留");
    probe.send("material note-bare 0 0");
    EXPECT_EQ(probe.wait_prefix("material note-bare"), "material note-bare ok false");
    // Auxiliary glass answers every valid document; its regions wait for a picture.
    probe.send(R"(aux note-bare {"glass":true,"kind":"panel"})");
    EXPECT_EQ(probe.wait_prefix("aux note-bare"), "aux note-bare true");
    // Well-formed JSON, but an array where the call above sent an object.
    probe.send("aux note-bare [1]");
    EXPECT_EQ(probe.wait_prefix("aux note-bare"), "aux note-bare false");
    probe.send("open note-second 450 50");
    EXPECT_TRUE(probe.wait_prefix("opened note-second")) << probe.error_text();
}

TEST(NoDesktopPicture, TheApplicationStartsAndShowsMainWithoutGlass) {
    test_support::TempDir dir;
    auto env = without_pictures(dir);
    // Beside the empty "data" folder, so nothing stored here lands where schemas are looked up.
    env["QUOR_VAN_TEST_DATA_DIR"] = (dir.path() / "app").string();
    Child app({QV_APP_EXECUTABLE}, env);
    std::string shown;
    // At least 15 seconds of waiting in all: 150 tries, 100 ms apart.
    for (int i = 0; i < 150 && shown.empty(); ++i) {
        shown = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"});
        if (shown.empty()) std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(shown.empty()) << app.error_text();
    EXPECT_NE(app.error_text().find("Nimbrett待办组件材质：main clear"), std::string::npos) << app.error_text();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0) << app.error_text();
}

} // namespace
