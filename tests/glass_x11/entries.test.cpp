#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <X11/Xatom.h>

#include <cstdint>
#include <filesystem>
#include <thread>

#include "bridges/glass/glass.h"
#include "bridges/glass/pool.h"
#include "bridges/glass/sources.h"
#include "support/fake_app.h"

namespace {

// A realized toplevel of this process; the test thread owns the main context,
// as the main loop's thread does in the application.
class GlassEntries : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        ASSERT_TRUE(g_main_context_acquire(nullptr));
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 300, 200);
        gtk_widget_realize(window_);
    }
    void TearDown() override {
        if (window_) gtk_widget_destroy(window_);
        g_main_context_release(nullptr);
    }
    void* native() const {
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(GDK_WINDOW_XID(gtk_widget_get_window(window_))));
    }
    GtkWidget* window_ = nullptr;
    test_support::TempDir dir_;
};

TEST_F(GlassEntries, AuxiliaryAnswersEveryValidDocumentOnTheMainThreadOnly) {
    const char* document = R"({"glass":true,"light":false,"kind":"launcher","regions":[{"width":40,"height":40}]})";
    EXPECT_FALSE(QVSetAuxiliaryMaterial(native(), "[]"));
    EXPECT_EQ(g_object_get_data(G_OBJECT(window_), "qv-auxiliary-glass"), nullptr) << "attached for an array";
    EXPECT_FALSE(QVSetAuxiliaryMaterial(native(), nullptr));
    EXPECT_TRUE(QVSetAuxiliaryMaterial(native(), document));
    EXPECT_TRUE(QVSetAuxiliaryMaterial(native(), document));
    EXPECT_TRUE(QVSetAuxiliaryMaterial(native(), R"({"glass":false,"kind":"panel"})"));
    // An id that is no toplevel of this process.
    EXPECT_FALSE(QVSetAuxiliaryMaterial(reinterpret_cast<void*>(std::uintptr_t(0x1fffff)), document));

    bool off_main = true;
    std::thread([&] { off_main = QVSetAuxiliaryMaterial(native(), document); }).join();
    EXPECT_FALSE(off_main);
}

TEST_F(GlassEntries, WidgetGlassNeedsAPictureAndTheMainThread) {
    using namespace bridges::glass;
    gtk_container_add(GTK_CONTAINER(window_), gtk_label_new("page"));
    QVWallpaperPool::shared().set_source(
        std::make_unique<FixedPicture>(dir_.path() / "desktop.png", scaling::proportional, true, Rgba{0, 0, 0, 1}));
    // Nothing to draw yet: refused, and a switch-off answers false.
    EXPECT_FALSE(QVSetDesktopMaterial(native(), true, false));
    EXPECT_FALSE(QVSetDesktopMaterial(native(), false, false));

    Picture picture = render_fill({0.5, 0.5, 0.5, 1}, 16, 16);
    ASSERT_EQ(cairo_surface_write_to_png(picture.get(), (dir_.path() / "desktop.png").c_str()), CAIRO_STATUS_SUCCESS);
    bool off_main = true;
    std::thread([&] { off_main = QVSetDesktopMaterial(native(), true, false); }).join();
    EXPECT_FALSE(off_main);
    // The first picture is made at once.
    EXPECT_TRUE(QVSetDesktopMaterial(native(), true, false));
    EXPECT_TRUE(QVSetDesktopMaterial(native(), true, false));
    EXPECT_TRUE(QVSetDesktopMaterial(native(), true, true));
    // Once it had a picture, glass stays possible when the file goes.
    std::filesystem::remove(dir_.path() / "desktop.png");
    EXPECT_FALSE(QVSetDesktopMaterial(native(), false, true));
    EXPECT_TRUE(QVSetDesktopMaterial(native(), true, true));
    QVWallpaperPool::shared().set_source(nullptr);
}

TEST_F(GlassEntries, TheRootPixmapIsReadWhereTheScreenLies) {
    using namespace bridges::glass;
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    ::Window root = DefaultRootWindow(x);
    int depth = DefaultDepth(x, DefaultScreen(x));
    ASSERT_EQ(depth, 24);
    Pixmap pixmap = XCreatePixmap(x, root, 64, 32, depth);
    GC gc = XCreateGC(x, pixmap, 0, nullptr);
    XSetForeground(x, gc, 0x102030);
    XFillRectangle(x, pixmap, gc, 0, 0, 64, 32);
    XSetForeground(x, gc, 0xa0b0c0);
    XFillRectangle(x, pixmap, gc, 32, 0, 32, 32);
    XFreeGC(x, gc);
    Atom name = XInternAtom(x, "_XROOTPMAP_ID", False);
    XChangeProperty(x, root, name, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pixmap), 1);
    XSync(x, False);

    RootPixmapPicture source;
    // A screen to the right: its part of the pixmap.
    auto request = source.request_for(bridges::glass::Screen{2, 32, 0, 32, 32});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->signature.uri, "x-root-pixmap:" + std::to_string(pixmap));
    Picture p = request->render();
    ASSERT_TRUE(p);
    cairo_surface_flush(p.get());
    EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(p.get())), 0xffa0b0c0u);
    EXPECT_NE(request->signature, source.request_for(bridges::glass::Screen{1, 0, 0, 32, 32})->signature);

    // Freed by the desktop before the rendering ran: no picture, no crash.
    XFreePixmap(x, pixmap);
    XSync(x, False);
    EXPECT_FALSE(request->render());
    XDeleteProperty(x, root, name);
    XSync(x, False);
    EXPECT_FALSE(source.request_for(bridges::glass::Screen{1, 0, 0, 32, 32}));
}

} // namespace
