// What end-to-end tests use to look at the desktop from outside and to lay
// out a data folder before the start (of a private HOME, for a start
// outside test mode): the window manager's client list and
// window properties (xprop, xwininfo), windows found and driven through
// xdotool, and the database read while the application runs.
//
// Include it before Xlib's headers: their macros (None, Bool) would break
// the ones here.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../shell_gtk/child.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace e2e {

using namespace std::chrono_literals;

using shell_test::xdotool;

// The first number in `text`: the first window id xdotool prints.
inline std::string first_id(const std::string& text) {
    std::smatch m;
    return std::regex_search(text, m, std::regex("[0-9]+")) ? m.str() : "";
}

// A user of its own, for a start outside test mode: HOME and the XDG
// folders in `home`, and no test data folder.
inline std::map<std::string, std::string> private_session(const std::filesystem::path& home) {
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / ".local" / "share").string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"XDG_STATE_HOME", (home / ".local" / "state").string()},
            {"QUOR_VAN_TEST_DATA_DIR", ""}};
}

// The data folder of a start outside test mode in that HOME.
inline std::filesystem::path data_folder(const std::filesystem::path& home) {
    return home / ".local" / "share" / "com.quorvan.fesk";
}

// Whether `condition` holds within `limit`, looked at every 50 ms.
template <class Condition> bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// Whether the capture editor, built hidden at start, has said within `limit`
// that its page listens for captures.
inline bool editor_prewarmed(shell_test::Child& app, std::chrono::milliseconds limit = 30s) {
    return eventually([&] { return app.error_text().find("editor.prewarm.ready") != std::string::npos; }, limit);
}

// The visible window of an exact title, waiting up to 30 s for it to be shown.
inline std::string window_named(const std::string& title) {
    for (int i = 0; i < 300; ++i) {
        std::string id = first_id(
            shell_test::capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
        if (!id.empty()) return id;
        std::this_thread::sleep_for(100ms);
    }
    return "";
}

// Whether a window of exactly `title` is shown now.
inline bool shown(const std::string& title) {
    return !first_id(shell_test::capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}))
                .empty();
}

// The page script that answers, in the capture editor, whether it shows a
// capture: its canvas is there and its window is visible.
inline constexpr const char* EDITOR_VISIBLE_SCRIPT =
    "if (!document.querySelector('.screenshot-editor canvas')) return false;"
    "return await window.__QV_SHELL__.invoke('plugin:window|is_visible', {label: 'screenshot-editor'});";
// And whether its window is hidden again.
inline constexpr const char* EDITOR_HIDDEN_SCRIPT =
    "return !(await window.__QV_SHELL__.invoke('plugin:window|is_visible', {label: 'screenshot-editor'}));";

// The desktop entry an installation writes into `home`.
inline std::filesystem::path desktop_entry(const std::filesystem::path& home) {
    return home / ".local" / "share" / "applications" / "com.quorvan.fesk.desktop";
}

// The program of an entry's Exec line: the first word, unquoted by the
// desktop entry rules (inside double quotes a backslash escapes ", `, $ and \).
inline std::string exec_program(const std::string& entry) {
    std::smatch m;
    if (!std::regex_search(entry, m, std::regex("(^|\n)Exec=([^\n]*)"))) return "";
    std::string line = m[2], out;
    if (line.empty() || line[0] != '"') return line.substr(0, line.find(' '));
    for (std::size_t i = 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        out += line[i];
    }
    return out;
}

// The value xprop shows for a property of window `id`, "" when it has none.
inline std::string property(const std::string& id, const char* name) {
    std::string line = shell_test::capture({"/usr/bin/xprop", "-id", id, name});
    auto at = line.find(" = ");
    return at == std::string::npos ? "" : line.substr(at + 3, line.find('\n') - at - 3);
}

struct ClientWindow {
    std::string id;
    std::string title;
    std::string state;   // _NET_WM_STATE
    std::string desktop; // _NET_WM_DESKTOP
    int depth = 0, x = 0, y = 0, width = 0, height = 0;
};

// A number xwininfo prints after "`name`:", -1 when it is missing.
inline int xwininfo_field(const std::string& text, const std::string& name) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex(name + ":\\s*(-?[0-9]+)"))) return std::stoi(m[1]);
    return -1;
}

// The size of what the window manager puts on the screen for client `id`:
// its frame (the ancestor just below the root), or the window itself when
// the manager gives it no frame. A frame larger than the client shows
// decorations, whatever the manager says of them in _NET_FRAME_EXTENTS
// (mutter and kwin set none for an undecorated window).
inline std::pair<int, int> frame_size(const std::string& id) {
    std::string top = id;
    std::regex root("Root window id: (0x[0-9a-f]+)"), parent("Parent window id: (0x[0-9a-f]+)");
    for (int depth = 0; depth < 8; ++depth) {
        std::string tree = shell_test::capture({"/usr/bin/xwininfo", "-id", top, "-tree"});
        std::smatch r, p;
        if (!std::regex_search(tree, r, root) || !std::regex_search(tree, p, parent) || p[1] == r[1]) break;
        top = p[1];
    }
    std::string info = shell_test::capture({"/usr/bin/xwininfo", "-id", top});
    return {xwininfo_field(info, "Width"), xwininfo_field(info, "Height")};
}

// The managed windows in the order the window manager took them on.
inline std::vector<ClientWindow> clients() {
    std::vector<ClientWindow> out;
    std::string list = shell_test::capture({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST"});
    std::regex id("0x[0-9a-f]+");
    for (std::sregex_iterator it(list.begin(), list.end(), id), end; it != end; ++it) {
        ClientWindow w{.id = it->str()};
        w.title = property(w.id, "_NET_WM_NAME");
        if (w.title.size() >= 2) w.title = w.title.substr(1, w.title.size() - 2);
        w.state = property(w.id, "_NET_WM_STATE");
        w.desktop = property(w.id, "_NET_WM_DESKTOP");
        std::string info = shell_test::capture({"/usr/bin/xwininfo", "-id", w.id});
        w.depth = xwininfo_field(info, "Depth");
        w.x = xwininfo_field(info, "Absolute upper-left X");
        w.y = xwininfo_field(info, "Absolute upper-left Y");
        w.width = xwininfo_field(info, "Width");
        w.height = xwininfo_field(info, "Height");
        out.push_back(std::move(w));
    }
    return out;
}

// One text column of the first row a query answers, read while the
// application runs; nothing when there is no row.
inline std::optional<std::string> query(const std::filesystem::path& dir, const std::string& sql) {
    sqlite3* db = nullptr;
    std::optional<std::string> out;
    auto path = dir / storage::DATABASE_FILE_NAME;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            auto text = sqlite3_column_text(statement, 0);
            out = text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
}

// A component made by `create` (one of the data module's record makers),
// then given `assignments` ("title = 'A', position_x = 200"); answers its id
// (empty, with the test failed, when it could not be made).
template <class Create>
std::string add_component(storage::sqlite::Database& db, Create create, const std::string& assignments) {
    auto record = create(db);
    EXPECT_TRUE(record) << record.error();
    if (!record) return {};
    EXPECT_TRUE(db.exec("UPDATE components SET " + assignments + " WHERE id = '" + record->id + "'"));
    return record->id;
}

// The store of the data folder `dir`, made and migrated as a first start in
// test mode makes it (so that no predecessor's store beside the folder is
// taken over), open for the test to lay out before the application starts.
// Laying the store out leaves the storage module's idle connection open in
// this process; it goes at once, so that the test holds the store only
// through the connection it is given, and the application under test is the
// store's last user once that closes, as it is on a user's desktop.
inline std::expected<storage::sqlite::Database, std::string> open_store(const std::filesystem::path& dir) {
    test_support::FakeApp app(dir);
    app.set_test_data_dir(dir);
    if (auto made = storage::initialize(app); !made) return std::unexpected(made.error());
    { storage::IdleConnectionPause closed(app); }
    return storage::open_current_database(app);
}

#ifdef QV_APP_EXECUTABLE
// The built application, started in test mode on the data folder `dir`
// (the installed copy's suite starts the installed program instead).
inline std::unique_ptr<shell_test::Child> start_in_test_mode(const std::filesystem::path& dir) {
    return std::make_unique<shell_test::Child>(std::vector<std::string>{QV_APP_EXECUTABLE},
                                               std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir.string()}});
}
#endif

// The first launch's welcome, as a returning user has finished it.
inline void finish_onboarding(storage::sqlite::Database& db) {
    ASSERT_TRUE(db.exec("INSERT INTO app_settings(key, value, updated_at) VALUES('onboarding_complete', '1', "
                        "CURRENT_TIMESTAMP) ON CONFLICT(key) DO UPDATE SET value = '1'"));
}

// The store of `dir`, opened as open_store opens it, as a user who finished the welcome leaves it.
inline void welcomed_store(const std::filesystem::path& dir) {
    auto db = open_store(dir);
    ASSERT_TRUE(db) << db.error();
    finish_onboarding(*db);
}

// The shortcuts as the settings page stores them: `bindings` is their JSON array, one object per action.
inline void store_shortcuts(storage::sqlite::Database& db, const std::string& bindings) {
    auto stored = db.exec("INSERT INTO app_settings(key, value, updated_at) VALUES('shortcuts', '" + bindings +
                          "', CURRENT_TIMESTAMP)");
    ASSERT_TRUE(stored) << stored.error();
}

} // namespace e2e
