// What the program loader maps before `main` runs is paid by every start,
// before the first window, and by a later start that only hands over:
// libraries needed only later are opened on use.
#include <gtest/gtest.h>

#include <string>

#include "../shell_gtk/child.h"

TEST(Executable, LoadsTheToolkitTheWebEngineAndTheNetworkLibraryOnlyWhenTheyAreUsed) {
    // The loader's own list for the executable, as it resolves it at exec:
    // what a later start that only hands over pays.
    std::string libraries = shell_test::capture({"/usr/bin/env", "LD_TRACE_LOADED_OBJECTS=1", QV_APP_EXECUTABLE});
    ASSERT_NE(libraries.find("libstdc++.so"), std::string::npos) << libraries;
    // GIO and GObject too: a later start hands over on a socket of its own.
    for (const char* later : {"libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libgtk-3.so", "libX11.so", "libcurl",
                              "libgio-2.0.so", "libgobject-2.0.so"})
        EXPECT_EQ(libraries.find(later), std::string::npos) << later << "\n" << libraries;
}
