// Links planted in the data folder beside the JSON files or in their place,
// with the application stopped: the next write through the real writer
// neither writes, reads nor deletes the file outside, and leaves no link.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "fixture.h"
#include "floating/settings.h"
#include "storage/storage.h"
#include "support/atomic_file.h"

using namespace panorama_test;
namespace fs = std::filesystem;

namespace {

struct Writer {
    const char* file; // inside the data folder
    std::function<bool(test_support::FakeApp&)> write;
};

const Writer WRITERS[] = {
    {"floating.json", [](test_support::FakeApp& app) { return floating::write_settings(app, {}).has_value(); }},
    {"storage.json", [](test_support::FakeApp& app) { return storage::write_config(app, {}).has_value(); }},
    {"vael/site-config.json",
     [](test_support::FakeApp& app) {
         auto config = panorama::read_config(app);
         return config && panorama::save_config_unlocked(app, *config).has_value();
     }},
    {"vael/ai-results.json",
     [](test_support::FakeApp& app) {
         auto path = panorama::results_path(app);
         return path && panorama::write_atomic(*path, panorama::Json::object()).has_value();
     }},
};

TEST(PlantedLinks, AreNeverFollowedByTheWriters) {
    for (const Writer& writer : WRITERS) {
        for (std::string planted : {std::string(writer.file) + ".tmp", std::string(writer.file)}) {
            SCOPED_TRACE(planted);
            test_support::FakeApp app;
            TestData data(app);
            fs::create_directories(data.path() / "vael");
            auto outside = data.path().parent_path() / (data.path().filename().string() + "-outside");
            std::ofstream(outside) << "outside";
            fs::create_symlink(outside, data.path() / planted);

            EXPECT_TRUE(writer.write(app));
            EXPECT_EQ(support::read_file(outside).value(), "outside");
            for (auto& entry : fs::recursive_directory_iterator(data.path()))
                if (entry.path() != data.path() / planted) {
                    EXPECT_FALSE(entry.is_symlink()) << entry.path();
                }
            EXPECT_FALSE(fs::is_symlink(data.path() / writer.file));
            EXPECT_TRUE(fs::is_regular_file(data.path() / writer.file));
            fs::remove(outside);
        }
    }
}

} // namespace
