// scripts/install and scripts/package run on a stand-in program: the layout
// the install check expects, a desktop entry that validates, and a package
// that passes the package check with a signature the update key accepts.
#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <sstream>

#include "../shell_gtk/child.h"
#include "app_update/package.h"
#include "app_update/signature.h"
#include "context/identity.h"
#include "support/fake_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The scripts are run straight from the source tree, so the build has to define QV_SOURCE_DIR as
// its path.
const fs::path SOURCE = QV_SOURCE_DIR;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The encoded length includes a terminating NUL, which must not stay in the string. Three bytes
// need 4 characters plus the NUL, so the buffer starts at 5 and is cut to 4.
std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// Runs a script to its end: the exit status and everything it wrote.
struct Ran {
    std::optional<int> status;
    std::string output;
};
Ran run(std::vector<std::string> argv, std::map<std::string, std::string> env = {}) {
    shell_test::Child child(std::move(argv), std::move(env));
    // The lines are collected only after the wait, once the script has had up to 60 seconds to
    // finish. The status is optional, so a comparison with 0 fails for a missing status as well as
    // for a nonzero one.
    auto status = child.wait_exit(60s);
    std::string output;
    for (const auto& line : child.lines()) output += line + "\n";
    return {status, output + child.error_text()};
}

class Scripts : public ::testing::Test {
protected:
    void SetUp() override {
        program = temp.path() / "quorvan_fesk";
        std::ofstream(program) << "#!/bin/sh\necho stand-in\n";
        // A file made by ofstream is not executable. These permissions replace the ones it got,
        // giving mode 0744, and the install test looks for the owner's execute bit on the copy.
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    test_support::TempDir temp;
    fs::path program;
};

TEST_F(Scripts, InstallLaysOutTheBundleTheDesktopEntryAndTheIcons) {
    // The space in the home folder's name shows that the script quotes its paths and forces the
    // quotes expected in the Exec line below.
    fs::path home = temp.path() / "home wish";
    fs::path data = home / ".local" / "share";
    auto ran = run({"/bin/bash", (SOURCE / "scripts" / "install").string(), "--executable", program.string()},
                   {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}});
    ASSERT_EQ(ran.status, 0) << ran.output;

    fs::path bundle = data / "com.quorvan.fesk-app" / "Nimbrett待办.app";
    fs::path executable = bundle / "Contents" / "MacOS" / "quorvan_fesk";
    EXPECT_EQ(read_text(executable), read_text(program));
    EXPECT_NE(fs::status(executable).permissions() & fs::perms::owner_exec, fs::perms::none);
    std::string plist = read_text(bundle / "Contents" / "Info.plist");
    // Each text spans the key, the line break, the tab and the value, so a value under the wrong
    // key does not match. The version is a literal and has to follow the one the install script
    // writes.
    for (const char* wanted : {"<key>CFBundleIdentifier</key>\n\t<string>com.quorvan.fesk</string>",
                               "<key>CFBundleExecutable</key>\n\t<string>quorvan_fesk</string>",
                               "<key>CFBundleShortVersionString</key>\n\t<string>0.3.0-beta.5</string>"})
        EXPECT_NE(plist.find(wanted), std::string::npos) << wanted;

    std::string entry = read_text(data / "applications" / "com.quorvan.fesk.desktop");
    // Each text runs to the end of its line, so a longer value does not pass. Categories, for
    // example, must end right after Utility and its semicolon.
    for (std::string wanted : {std::string("Name=Nimbrett待办\n"), "Exec=\"" + executable.string() + "\"\n",
                               std::string("Icon=com.quorvan.fesk\n"), std::string("Categories=Office;Utility;\n"),
                               std::string("StartupWMClass=quorvan_fesk\n")})
        EXPECT_NE(entry.find(wanted), std::string::npos) << wanted;
    // This test has no skip for a missing validator, unlike the minisign check in the package
    // test, so desktop-file-validate must be installed.
    auto valid = run({"/usr/bin/desktop-file-validate", (data / "applications" / "com.quorvan.fesk.desktop").string()});
    EXPECT_EQ(valid.status, 0) << valid.output;
    // Office and Utility are both main categories: a hint, not a warning.
    EXPECT_EQ(valid.output.find("error:"), std::string::npos) << valid.output;
    EXPECT_EQ(valid.output.find("warning:"), std::string::npos) << valid.output;
    // This hidden sibling must not be left beside the finished entry.
    EXPECT_FALSE(fs::exists(data / "applications" / ".com.quorvan.fesk.new.desktop"));
    for (const char* size : {"32x32", "128x128", "256x256"})
        EXPECT_TRUE(fs::is_regular_file(data / "icons" / "hicolor" / size / "apps" / "com.quorvan.fesk.png")) << size;

    // The same home is used again, so the script now meets its own bundle, entry and icons and
    // must still exit with 0.
    auto again = run({"/bin/bash", (SOURCE / "scripts" / "install").string(), "--executable", program.string()},
                     {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(again.status, 0) << "a second install replaces the first\n" << again.output;
}

TEST_F(Scripts, PackageMakesASignedPackageThatPassesThePackageCheck) {
    if (!fs::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
    fs::path secret = temp.path() / "key.sec", pub = temp.path() / "key.pub", out = temp.path() / "out";
    // The -W option makes a key pair without a password, so neither this step nor the signing
    // waits for input.
    auto made = run({"/usr/bin/minisign", "-G", "-W", "-p", pub.string(), "-s", secret.string()});
    ASSERT_EQ(made.status, 0) << made.output;
    auto ran = run({"/bin/bash", (SOURCE / "scripts" / "package").string(), secret.string(), "--executable",
                    program.string(), "--version", "0.4.0", "--out", out.string()});
    ASSERT_EQ(ran.status, 0) << ran.output;

    std::string package = read_text(out / "Nimbrett待办.app.tar.gz");
    std::vector<std::uint8_t> bytes(package.begin(), package.end());
    // The version has to equal the one given to the script above, since the package is checked
    // against it.
    auto checked = app_update::validate_package(bytes, "0.4.0", "com.quorvan.fesk");
    ASSERT_TRUE(checked) << checked.error();

    // The .minisig file is text of several lines. Encoding the whole file once more gives the
    // single line that the script prints and verify_signature accepts.
    std::string signature = base64(read_text(out / "Nimbrett待办.app.tar.gz.minisig"));
    EXPECT_NE(ran.output.find("signature: " + signature + "\n"), std::string::npos) << ran.output;
    // The public key file is wrapped in the same way, comment line included, before it is decoded.
    auto key = context::decode_minisign_public_key(base64(read_text(pub)));
    ASSERT_TRUE(key) << key.error();
    auto verified = app_update::verify_signature(bytes, signature, *key);
    EXPECT_TRUE(verified) << verified.error();
}

} // namespace
