// What the program loader maps before `main` runs is paid by every start,
// before the first window: libraries needed only later are opened on use.
#include <gtest/gtest.h>

#include <string>

#include "../shell_gtk/child.h"

TEST(Executable, LoadsTheNetworkLibraryOnlyWhenItIsUsed) {
    // The loader's own list for the executable, as it resolves it at exec.
    std::string libraries = shell_test::capture({"/usr/bin/env", "LD_TRACE_LOADED_OBJECTS=1", QV_APP_EXECUTABLE});
    ASSERT_NE(libraries.find("libwebkit2gtk-4.1.so"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libcurl"), std::string::npos) << libraries;
}
