#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <cstdint>
#include <thread>

#include "shell/gtk/glass.h"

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

} // namespace
