#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridges/session/session.h"

namespace {

using namespace bridges::session;

TEST(SessionType, TheSessionsVariablesNameIt) {
    struct Case {
        const char* session_type;
        const char* wayland_display;
        const char* x_display;
        Type type;
    } cases[] = {
        {"wayland", "wayland-0", ":0", Type::wayland},
        {"wayland", "", ":0", Type::wayland}, // logind knows before the compositor names its socket
        {"Wayland", "", "", Type::wayland},
        {"", "wayland-1", ":1", Type::wayland}, // a nested or hand-started compositor
        {"x11", "wayland-0", ":0", Type::wayland},
        {"x11", "", ":0", Type::x11},
        {"X11", "", "", Type::x11},
        {"", "", ":1", Type::x11},
        {"tty", "", "localhost:10.0", Type::x11}, // a program forwarded over ssh
        {"tty", "", "", Type::none},
        {"", "", "", Type::none},
        {"mir", "", "", Type::none},
        {"waylandish", "", "", Type::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(type_of(c.session_type, c.wayland_display, c.x_display), c.type)
            << "XDG_SESSION_TYPE=" << c.session_type << " WAYLAND_DISPLAY=" << c.wayland_display
            << " DISPLAY=" << c.x_display;
}

TEST(DesktopFamilies, TheSessionsDesktopNamesItsFamily) {
    struct Case {
        const char* current_desktop;
        DesktopFamily family;
    } cases[] = {
        {"GNOME", DesktopFamily::gnome},
        {"ubuntu:GNOME", DesktopFamily::gnome},
        {"GNOME-Classic:GNOME", DesktopFamily::gnome},
        {"GNOME-Flashback:GNOME", DesktopFamily::gnome},
        {"gnome", DesktopFamily::gnome},
        {"Budgie:GNOME", DesktopFamily::gnome},
        {"Budgie", DesktopFamily::gnome},
        {"Pantheon", DesktopFamily::gnome},
        {"Unity", DesktopFamily::gnome},
        {"Unity:Unity7:ubuntu", DesktopFamily::gnome},
        {"X-Cinnamon", DesktopFamily::cinnamon},
        {"cinnamon", DesktopFamily::cinnamon},
        {"MATE", DesktopFamily::mate},
        {"XFCE", DesktopFamily::xfce},
        {"xfce", DesktopFamily::xfce},
        {"KDE", DesktopFamily::kde},
        {"LXQt", DesktopFamily::other},
        {"sway", DesktopFamily::other},
        {"", DesktopFamily::other},
        {":", DesktopFamily::other},
        {"GNOMEISH", DesktopFamily::other},
        {"ubuntu:GNOME-ish", DesktopFamily::other},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_family_of(c.current_desktop), c.family) << c.current_desktop;
}

// Sets variables for one test and gives the process its own back after.
class Environment {
public:
    void set(const char* name, const char* value) {
        const char* was = std::getenv(name);
        saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SessionEnvironment, TheAnswersComeFromThisProcesssEnvironment) {
    Environment env;
    env.set("XDG_SESSION_TYPE", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    env.set("DISPLAY", nullptr);
    env.set("XDG_CURRENT_DESKTOP", nullptr);
    EXPECT_EQ(type(), Type::none);
    EXPECT_FALSE(wayland());
    EXPECT_EQ(desktop_family(), DesktopFamily::other);

    env.set("DISPLAY", ":7");
    env.set("XDG_CURRENT_DESKTOP", "XFCE");
    EXPECT_EQ(type(), Type::x11);
    EXPECT_EQ(desktop_family(), DesktopFamily::xfce);

    env.set("WAYLAND_DISPLAY", "wayland-0");
    env.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    EXPECT_TRUE(wayland());
    EXPECT_EQ(desktop_family(), DesktopFamily::gnome);
}

TEST(SessionDisplay, WithoutAnXDisplayTheStartIsToldWhatIsMissing) {
    Environment env;
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", "wayland-0");
    auto on_wayland = use_x11_display();
    ASSERT_FALSE(on_wayland);
    EXPECT_NE(on_wayland.error().find("Wayland 会话没有 X 显示"), std::string::npos) << on_wayland.error();

    env.set("WAYLAND_DISPLAY", nullptr);
    env.set("XDG_SESSION_TYPE", "tty");
    auto on_none = use_x11_display();
    ASSERT_FALSE(on_none);
    EXPECT_NE(on_none.error().find("没有可用的 X 显示"), std::string::npos) << on_none.error();
}

} // namespace
