// One install in a process of its own, for the tests that kill it half way:
// install_driver <data folder> <bundle> <package file> installs the package
// over the bundle as the application does once every window has saved.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app_update/install.h"
#include "app_update/status.h"
#include "support/fake_app.h"

namespace fs = std::filesystem;
using namespace app_update;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: install_driver <data folder> <bundle> <package file> <version>\n");
        return 2;
    }
    fs::path data = argv[1], bundle = argv[2];
    std::ifstream in(argv[3], std::ios::binary);
    auto package = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                     std::istreambuf_iterator<char>());
    test_support::FakeApp app;
    app.set_test_data_dir(data);
    app.manage(std::make_shared<UpdateState>());
    install_system(app).executable = [bundle] {
        return std::expected<fs::path, std::string>(bundle / "Contents" / "MacOS" / "quorvan_fesk");
    };
    install_system(app).free_space = [](const fs::path&) { return std::expected<std::uint64_t, std::string>(1ull << 40); };
    bool ready = publish(app, change::CheckResult{Release{argv[4], std::nullopt, "https://h/p", "s"}, "t"}) &&
                 publish(app, change::DownloadDone{package}) && begin(app, Phase::preparing, "") &&
                 publish(app, change::AllSaved{});
    if (!ready) return 3;
    auto done = install_saved(app);
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
