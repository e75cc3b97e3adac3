#include <gtest/gtest.h>

#include "bridges/glass/desktops.h"

namespace {

using namespace bridges::glass;

TEST(DesktopFamilies, TheSessionsDesktopNamesItsFamily) {
    struct Case {
        const char* current_desktop;
        DesktopFamily family;
    } cases[] = {
        {"GNOME", DesktopFamily::gnome},       {"ubuntu:GNOME", DesktopFamily::gnome},
        {"GNOME-Classic:GNOME", DesktopFamily::gnome}, {"Budgie:GNOME", DesktopFamily::gnome},
        {"Unity", DesktopFamily::gnome},       {"X-Cinnamon", DesktopFamily::cinnamon},
        {"MATE", DesktopFamily::mate},         {"XFCE", DesktopFamily::xfce},
        {"KDE", DesktopFamily::kde},           {"LXQt", DesktopFamily::other},
        {"sway", DesktopFamily::other},        {"", DesktopFamily::other},
        {"GNOMEISH", DesktopFamily::other},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_family(c.current_desktop), c.family) << c.current_desktop;
}

TEST(PlasmaConfiguration, TheFirstDesktopsImageAndItsFill) {
    const std::string configuration = R"([ActionPlugins][0]
RightButton;NoModifier=org.kde.contextmenu

[Containments][1]
plugin=org.kde.panel

[Containments][2][Wallpaper][org.kde.image][General]
FillMode=1
Image=file:///home/u/Pictures/lake%20view.jpg

[Containments][3][Wallpaper][org.kde.image][General]
Image=/home/u/other.png
)";
    auto picture = plasma_picture(configuration);
    ASSERT_TRUE(picture);
    EXPECT_EQ(*picture, (NamedPicture{"/home/u/Pictures/lake view.jpg", "scaled"}));

    // No fill mode is the desktop's default, cropping to the screen.
    EXPECT_EQ(plasma_picture("[Containments][7][Wallpaper][org.kde.image][General]\nImage=/p.png\n"),
              (NamedPicture{"/p.png", "zoom"}));
    EXPECT_FALSE(plasma_picture("[Containments][1]\nplugin=org.kde.desktopcontainment\n"));
    EXPECT_FALSE(plasma_picture(""));
}

TEST(XfceProperties, TheFirstMonitorsFirstWorkspaceAndItsStyle) {
    std::map<std::string, std::string> properties{
        {"/backdrop/screen0/monitorHDMI-1/workspace0/last-image", "/pics/b.png"},
        {"/backdrop/screen0/monitorHDMI-1/workspace0/image-style", "3"},
        {"/backdrop/screen0/monitorDP-1/workspace1/last-image", "/pics/other.png"},
        {"/backdrop/screen0/monitorDP-1/workspace0/last-image", "/pics/a.png"},
        {"/backdrop/screen0/monitorDP-1/workspace0/image-style", "4"},
    };
    EXPECT_EQ(xfce_picture(properties), (NamedPicture{"/pics/a.png", "scaled"}));
    properties.erase("/backdrop/screen0/monitorDP-1/workspace0/last-image");
    EXPECT_EQ(xfce_picture(properties), (NamedPicture{"/pics/b.png", "stretched"}));
    EXPECT_FALSE(xfce_picture({{"/backdrop/screen0/monitorDP-1/workspace0/image-style", "5"}}));
}

} // namespace
