// Component windows built by the restore on the real shell load the widget
// page of their component.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "child.h"
#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;

// A child shell process opens the directory that this process seeds, and the environment variable
// tells it where that is. Each window must then load the address with its own component's id,
// which shows that the restore kept the records apart.
TEST(Widgets, RestoredWindowsLoadTheWidgetPageOfTheirComponent) {
    test_support::TempDir dir;
    std::vector<std::string> labels, ids;
    {
        // This scope ends before the child starts, so the seeding app and its database handle are
        // gone by the time another process opens the files.
        test_support::FakeApp seed(dir.path());
        ASSERT_TRUE(storage::initialize(seed));
        auto db = storage::open_current_database(seed);
        ASSERT_TRUE(db);
        auto note = data::create_note_record(*db), todo = data::create_todo_record(*db);
        ASSERT_TRUE(note && todo);
        labels = {"note-" + note->id, "todo-" + todo->id};
        ids = {note->id, todo->id};
    }
    Child probe({QV_SHELL_PROBE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    ASSERT_TRUE(probe.wait_prefix("ready")) << probe.error_text();
    probe.send("restore");
    auto restored = probe.wait_prefix("restored");
    ASSERT_TRUE(restored) << probe.error_text();
    // wait_prefix accepts a longer line too, so this comparison rejects a "restored" followed by
    // anything else.
    EXPECT_EQ(*restored, "restored");

    for (size_t i = 0; i < labels.size(); ++i) {
        std::optional<std::string> line;
        // The bridge answers once the page has started.
        for (int attempt = 0; attempt < 100 && !line; ++attempt) {
            // The page may not be ready yet, so the request is repeated: 100 tries of 200 ms give
            // each window about 20 seconds.
            probe.send("eval " + labels[i] +
                       " window.__QV_SHELL__.invoke('report', {address: location.pathname + location.search})");
            line = probe.wait_prefix("report " + labels[i], 200ms);
        }
        ASSERT_TRUE(line) << labels[i] << ": " << probe.error_text();
        // The line starts with "report" and the label, so the JSON is cut out from the first
        // brace.
        auto report = nlohmann::json::parse(line->substr(line->find('{')));
        EXPECT_EQ(report["address"], "/index.html?componentId=" + ids[i] + "&new=0");
    }
    probe.send("exit 0");
    EXPECT_EQ(probe.wait_exit(), 0) << probe.error_text();
}

} // namespace
