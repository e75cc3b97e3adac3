#include <gtest/gtest.h>

#include <fstream>

#include "bridges/glass/desktops.h"
#include "support/fake_app.h"

namespace {

using namespace bridges::glass;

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

// A user's and a system's data folder as Plasma lays them out: the Breeze
// look-and-feel naming "Next" as its wallpaper, and two wallpaper packages.
class PlasmaPackages : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* size : {"1920x1080", "1280x1024", "2560x1440", "1080x1920", "3840x2160", "640x480"})
            touch(system() / "wallpapers/Next/contents/images" / (std::string(size) + ".png"));
        touch(system() / "wallpapers/Next/contents/images/screenshot.png");
        touch(system() / "wallpapers/Next/metadata.json");
        touch(user() / "wallpapers/Mine/contents/images/1600x900.jpg");
        write(system() / "plasma/look-and-feel/org.kde.breeze.desktop/contents/defaults",
              "[kdeglobals][General]\nColorScheme=BreezeLight\n\n[Wallpaper]\nImage=Next\n");
        write(system() / "plasma/look-and-feel/org.kde.custom.desktop/contents/defaults", "[Wallpaper]\nImage=Mine\n");
        dirs_ = {user(), system()};
    }
    std::filesystem::path user() const { return dir_.path() / "home/.local/share"; }
    std::filesystem::path system() const { return dir_.path() / "usr/share"; }
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    static void touch(const std::filesystem::path& file) { write(file, "x"); }

    test_support::TempDir dir_;
    std::vector<std::filesystem::path> dirs_;
};

TEST_F(PlasmaPackages, APackageShowsTheImagePlasmaPicksForTheScreen) {
    const auto images = system() / "wallpapers/Next/contents/images";
    struct Case {
        int width, height;
        const char* image;
    } cases[] = {
        {1920, 1080, "1920x1080.png"}, // as made
        {1366, 768, "1920x1080.png"},  // the aspect first: scaled down rather than 1280x1024
        {1280, 1024, "1280x1024.png"},
        {2560, 1600, "2560x1440.png"}, // no 16:10 among them: of the 16:9 ones, the one as wide
        {1080, 1920, "1080x1920.png"}, // a portrait screen
        {3000, 1688, "3840x2160.png"}, // scaled up counts double: 2560 is 880 short, 3840 is 840 over
    };
    for (const auto& c : cases)
        EXPECT_EQ(plasma_wallpaper_file("Next", dirs_, c.width, c.height), images / c.image)
            << c.width << "x" << c.height;

    // The same package named by its folder, as a user's choice stores it.
    EXPECT_EQ(plasma_wallpaper_file("file://" + (system() / "wallpapers/Next/").string(), dirs_, 1920, 1080),
              images / "1920x1080.png");
    // The user's own packages come first; a plain picture is itself.
    EXPECT_EQ(plasma_wallpaper_file("Mine", dirs_, 1920, 1080), user() / "wallpapers/Mine/contents/images/1600x900.jpg");
    EXPECT_EQ(plasma_wallpaper_file((images / "640x480.png").string(), dirs_, 1920, 1080), images / "640x480.png");
    for (const char* missing : {"Gone", "/no/such/picture.png", ""})
        EXPECT_FALSE(plasma_wallpaper_file(missing, dirs_, 1920, 1080)) << missing;
}

TEST_F(PlasmaPackages, ANewUserGetsTheLookAndFeelsWallpaper) {
    EXPECT_EQ(plasma_default_wallpaper("", dirs_), "Next");
    EXPECT_EQ(plasma_default_wallpaper("[General]\nLookAndFeelPackage=x\n[KDE]\nLookAndFeelPackage=org.kde.custom.desktop\n",
                                       dirs_),
              "Mine");
    // A package that is not installed, or says nothing: Plasma's own default.
    EXPECT_EQ(plasma_default_wallpaper("[KDE]\nLookAndFeelPackage=org.kde.gone.desktop\n", dirs_), "Next");
    write(user() / "plasma/look-and-feel/org.kde.breeze.desktop/contents/defaults", "[kdeglobals][KDE]\nA=b\n");
    EXPECT_EQ(plasma_default_wallpaper("", dirs_), "Next");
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
