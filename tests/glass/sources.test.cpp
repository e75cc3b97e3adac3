/*
 * Checks how desktop settings and picture files turn into picture requests, whose signature must
 * change whenever the picture to draw would. The settings live in a memory backend, so tests write
 * keys freely without touching the user's own, and each request is read from their current values.
 * The files hold a few letters instead of image data, which is enough because making a request
 * looks at a file's size and time without decoding it. GLib's backend header demands the macro
 * defined here before it is included.
 */
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <fstream>

#include "bridges/glass/sources.h"
#include "support/fake_app.h"

namespace {

using namespace bridges::glass;

// Looks the schema up first because GLib aborts the program when settings are made for a schema
// that is not installed; null lets the caller skip instead. The lookup hands over a reference,
// which is released here.
GSettings* settings(GSettingsBackend* backend, const char* id) {
    GSettingsSchema* schema = g_settings_schema_source_lookup(g_settings_schema_source_get_default(), id, TRUE);
    if (!schema) return nullptr;
    g_settings_schema_unref(schema);
    return g_settings_new_with_backend(id, backend);
}

class DesktopSettings : public ::testing::Test {
protected:
    // The two files differ in length, 3 and 6 bytes, so a signature's size tells which one was
    // chosen. A skip leaves here early and TearDown still runs, hence its null checks.
    void SetUp() override {
        backend_ = g_memory_settings_backend_new();
        background_ = settings(backend_, "org.gnome.desktop.background");
        interface_ = settings(backend_, "org.gnome.desktop.interface");
        if (!background_ || !interface_) GTEST_SKIP() << "the desktop's settings schemas are not installed";
        std::ofstream(dir_.path() / "day.png") << "day";
        std::ofstream(dir_.path() / "night.png") << "night!";
        set("picture-uri", uri("day.png"));
        set("picture-uri-dark", uri("night.png"));
    }
    void TearDown() override {
        if (background_) g_object_unref(background_);
        if (interface_) g_object_unref(interface_);
        g_object_unref(backend_);
    }
    std::string uri(const char* name) { return "file://" + (dir_.path() / name).string(); }
    void set(const char* key, const std::string& value) { g_settings_set_string(background_, key, value.c_str()); }
    // Builds a new SettingsPicture for each call, so nothing remembered from an earlier request
    // can hide a changed key.
    std::optional<PictureRequest> request() {
        return SettingsPicture(background_, interface_).request_for(Screen{1, 0, 0, 1440, 900});
    }

    test_support::TempDir dir_;
    GSettingsBackend* backend_ = nullptr;
    GSettings* background_ = nullptr;
    GSettings* interface_ = nullptr;
};

TEST_F(DesktopSettings, PictureOptionsBecomeScalingModes) {
    // Both spanned and wallpaper come out like zoom: the picture covers the screen in proportion
    // and is clipped.
    struct Case {
        const char* options;
        unsigned mode;
        bool clip;
    } cases[] = {
        {"stretched", scaling::stretch, false},  {"centered", scaling::none, false},
        {"scaled", scaling::proportional, false}, {"zoom", scaling::proportional, true},
        {"spanned", scaling::proportional, true}, {"wallpaper", scaling::proportional, true},
    };
    for (const auto& c : cases) {
        set("picture-options", c.options);
        auto r = request();
        ASSERT_TRUE(r) << c.options;
        EXPECT_EQ(r->signature.mode, c.mode) << c.options;
        EXPECT_EQ(r->signature.clip, c.clip) << c.options;
        EXPECT_EQ(r->signature.uri, uri("day.png"));
        EXPECT_EQ(r->signature.size, 3u);
        EXPECT_EQ(r->signature.screen, "1440x900");
    }
}

TEST_F(DesktopSettings, FillColourDarkPictureAndNoPicture) {
    set("primary-color", "#336699");
    set("picture-options", "zoom");
    auto light = request();
    ASSERT_TRUE(light);
    // Each pair of hex digits is divided by 255: 0x33 is 51, and 51 / 255 is 0.2.
    EXPECT_EQ(light->signature.fill, (Rgba{0.2, 0.4, 0.6, 1}));

    g_settings_set_string(interface_, "color-scheme", "prefer-dark");
    auto dark = request();
    ASSERT_TRUE(dark);
    EXPECT_EQ(dark->signature.uri, uri("night.png"));
    EXPECT_EQ(dark->signature.size, 6u);
    set("picture-uri-dark", "");
    // The scheme still prefers dark, but an empty dark picture falls back to the light one.
    EXPECT_EQ(request()->signature.uri, uri("day.png"));

    // No picture at all: the fill colour alone.
    set("picture-options", "none");
    auto none = request();
    ASSERT_TRUE(none);
    Picture fill = none->render();
    ASSERT_TRUE(fill);
    cairo_surface_flush(fill.get());
    // The pixel reads as alpha, red, green, blue from the top byte down: opaque, then the 336699
    // set above.
    EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(fill.get())), 0xff336699u);

    // A file that is gone, or a picture that is no file: nothing to render.
    set("picture-options", "zoom");
    set("picture-uri", uri("gone.png"));
    g_settings_set_string(interface_, "color-scheme", "default");
    EXPECT_FALSE(request());
    set("picture-uri", "https://127.0.0.1/picture.png");
    EXPECT_FALSE(request());
}

TEST(PictureFiles, TheSignatureFollowsTheFile) {
    test_support::TempDir dir;
    auto file = dir.path() / "p.png";
    std::ofstream(file) << "one";
    Screen screen{1, 0, 0, 800, 600};
    auto first = file_picture(file, scaling::proportional, true, {0, 0, 0, 1}, screen);
    ASSERT_TRUE(first);
    // The time is moved by hand because two writes in quick succession can get the same timestamp.
    // The length stays 3, so the time alone must tell the signatures apart.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(3));
    auto touched = file_picture(file, scaling::proportional, true, {0, 0, 0, 1}, screen);
    EXPECT_NE(first->signature, touched->signature);
    std::ofstream(file, std::ios::app) << "two";
    // The stream above closes at the end of its own statement, so the appended text is on disk
    // before the time is set; a later write would replace that time.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::seconds(3));
    auto longer = file_picture(file, scaling::proportional, true, {0, 0, 0, 1}, screen);
    EXPECT_EQ(longer->signature.size, 6u);
    EXPECT_NE(touched->signature, longer->signature);
    EXPECT_NE(longer->signature, file_picture(file, scaling::proportional, true, {0, 0, 0, 1}, {1, 0, 0, 801, 600})->signature);
    EXPECT_FALSE(file_picture(dir.path() / "none.png", scaling::proportional, true, {0, 0, 0, 1}, screen));
}

} // namespace
