// The store under the application's own writing while other programs read
// it, round after round, each round ended another way; after every round the
// store must pass its integrity check.
//
// In a round of the first test the built application types into a note
// (real X key events), adds tasks, attaches a capture, changes a shortcut and
// opens the settings window and the storage status, while other processes of
// the same user use the store: the sqlite3 command line read-only and
// read-write (the latter growing a table of its own), its .backup, and a
// plain reader that opens, reads and closes the file as a backup or sync tool
// does, one after the other. The second test runs the program outside test
// mode, as a user of its own, with the storage status opened from the widget
// menu and a reader that comes by between the keys. The rounds end by
// Ctrl+Q, SIGTERM or kill -9 in turn.
//
// This process holds no connection to the store while the rounds run: a
// lock of ours would stand in for the application's own.
//
// QV_STORE_STRESS_ROUNDS sets the number of rounds (6 and 3 by default, the
// short form the test run takes; hundreds for the long form), and
// QV_STORE_STRESS_APP another executable to put under the same rounds (an
// older build, to compare).
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../e2e/desktop.h"
#include "../../e2e/page_points.h"
#include "../../shell_gtk/child.h"
#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace shell_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A 2×2 PNG, as a capture's data URL.
constexpr const char* CAPTURE =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";

// One process of the outside that uses the store over and over until it is
// stopped: a shell loop, each use a program of its own.
class Outside {
public:
    explicit Outside(const std::string& use) {
        std::string loop = "while :; do " + use + " >/dev/null 2>&1; sleep 0.015; done";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", loop.c_str(), nullptr);
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
    }
    Outside(const Outside&) = delete;
    Outside& operator=(const Outside&) = delete;
    ~Outside() {
        // The whole group: a program under way ends with its loop.
        ::killpg(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
};

// A word for the shell, quoted.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What the check answers, "ok" for a sound store; read-only, so that the
// check itself changes nothing.
std::string integrity_of(const fs::path& database) {
    sqlite3* db = nullptr;
    std::string answer;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        answer = std::string("<open: ") + sqlite3_errmsg(db) + ">";
    } else {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) != SQLITE_OK) {
            answer = std::string("<prepare: ") + sqlite3_errmsg(db) + ">";
        } else {
            int rc;
            while ((rc = sqlite3_step(check)) == SQLITE_ROW) {
                if (!answer.empty()) answer += "; ";
                answer += reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
            }
            if (rc != SQLITE_DONE) answer += std::string("<step: ") + sqlite3_errmsg(db) + ">";
        }
        sqlite3_finalize(check);
    }
    sqlite3_close(db);
    return answer;
}

int rounds(int by_default) {
    const char* set = std::getenv("QV_STORE_STRESS_ROUNDS");
    int n = set ? std::atoi(set) : 0;
    return n > 0 ? n : by_default;
}

std::string executable() {
    const char* set = std::getenv("QV_STORE_STRESS_APP");
    return set && *set ? set : QV_APP_EXECUTABLE;
}

// The WAL beside `database` as the system knows it, 0 when there is none:
// while the application runs, no outside program may take it for unused
// and remove it.
ino_t wal_inode(const std::string& database) {
    struct stat st {};
    return ::stat((database + "-wal").c_str(), &st) == 0 ? st.st_ino : 0;
}

// Closes every connection this process holds to its stores. Laying out a
// store through the storage module leaves it holding one for as long as the
// process runs, and its lock would keep every outside program from ever
// taking itself for the store's last user, the one that checkpoints and
// removes the WAL: the rounds would show nothing of what the application's
// own locks are worth.
void close_our_connections(const fs::path& folder) {
    test_support::FakeApp any(folder);
    storage::IdleConnectionPause closed(any);
}

// Whether process `pid` holds a lock on `file`, as the system lists them.
bool holds_lock(pid_t pid, const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino);
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, owner, device;
        fields >> number >> kind >> mode >> access >> owner >> device;
        if (owner == std::to_string(pid) && device.ends_with(inode)) return true;
    }
    return false;
}

// The store as it was laid out, kept in `copy` and put back after a round
// that damaged it, so that a long run counts the rounds that damage a sound
// store.
class Pristine {
public:
    Pristine(fs::path database, fs::path copy) : database_(std::move(database)), copy_(std::move(copy)) {
        fs::copy_file(database_, copy_);
    }
    void restore() const {
        for (const char* companion : {"", "-wal", "-shm"}) fs::remove(database_.native() + companion);
        fs::copy_file(copy_, database_);
    }

private:
    fs::path database_, copy_;
};

TEST(StoreStress, TheStoreStaysSoundUnderOutsideReadersAndEveryWayOfEnding) {
    test_support::TempDir dir;
    fs::path database = dir.path() / storage::DATABASE_FILE_NAME;
    std::string todo, note, project;
    {
        test_support::FakeApp store(dir.path());
        ASSERT_TRUE(storage::initialize(store));
        auto db = storage::open_current_database(store);
        ASSERT_TRUE(db);
        todo = e2e::add_component(*db, &data::create_todo_record,
                                  "title = 'S-todo', position_x = 120, position_y = 120, width = 380, height = 400");
        note = e2e::add_component(*db, &data::create_note_record,
                                  "title = 'S-note', body = '', position_x = 560, position_y = 120, width = 380, "
                                  "height = 400");
        project = e2e::add_component(*db, &data::create_project_record,
                                     "title = 'S-project', closed_at = NULL, position_x = 1000, position_y = 120");
        e2e::finish_onboarding(*db);
    }
    close_our_connections(dir.path());
    ASSERT_FALSE(holds_lock(::getpid(), database));
    std::ofstream(dir.path() / "floating.json") << R"({"autoHide": false})";
    fs::path backup = dir.path() / "outside" / "backup.sqlite3";
    fs::create_directories(backup.parent_path());
    const Pristine pristine(database, backup.parent_path() / "pristine.sqlite3");
    const std::string path = database.string();

    int damaged = 0, lost = 0, removed = 0;
    const int total = rounds(6);
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < total; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test_support::PageHook hook(dir.path());
        Child app({executable(), "--test-shortcuts"}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
        const std::string label = "note-" + note;
        auto loaded = hook.wait_for(label, "return !!document.querySelector('.widget-content');", 60s);
        ASSERT_TRUE(loaded) << loaded.error() << "\n" << app.error_text();

        const ino_t wal_at_start = wal_inode(path);
        const std::string sql = "SELECT body FROM components WHERE id = '" + note + "'";
        const std::string mark = " round " + std::to_string(round) + " more0 more1 more2 more3";
        bool saved = false;
        {
            const std::string db = quoted(path);
            // The outside's programs, one at a time, as the tools of a
            // desktop come by: each closes as the only outside connection,
            // the one that decides whether the store is still in use.
            const std::vector<std::string> uses = {
                "sqlite3 " + db +
                    " \"CREATE TABLE IF NOT EXISTS outside_uses (at TEXT, bytes BLOB); "
                    "INSERT INTO outside_uses VALUES (datetime('now'), randomblob(5000)); SELECT count(*) FROM tasks;\"",
                "sqlite3 " + db + " " + quoted(".backup " + quoted(backup.string())),
                "sqlite3 -readonly " + db + " 'SELECT count(*) FROM components;'",
                "cat " + db,
            };
            std::string all;
            for (const auto& use : uses) all += (all.empty() ? "" : " >/dev/null 2>&1; ") + use;
            // While the application writes, they come by over and over.
            std::vector<std::unique_ptr<Outside>> outside;
            outside.push_back(std::make_unique<Outside>(all));

            auto invoke = [&](const std::string& page, const std::string& call) {
                auto answer = hook.eval(page, "return await window.__QV_SHELL__.invoke(" + call + ");");
                if (!answer) std::fprintf(stderr, "round %d: %s: %s\n", round, call.c_str(), answer.error().c_str());
                return answer;
            };
            e2e::Point body = e2e::point_of(hook, label, "document.querySelector('.widget-content')");
            // The page draws before its window is on the screen (a window
            // shows behind the ones asked for before it); a press before
            // then reaches the desktop, and the keys after it nothing.
            EXPECT_FALSE(e2e::window_named("S-note").empty()) << "the note did not show";
            e2e::xdotool({"mousemove", std::to_string(body.x), std::to_string(body.y), "click", "1"});
            hook.wait_for(label, "return document.hasFocus() && "
                                 "!!document.activeElement?.closest('.rich-text-field [contenteditable]');");
            e2e::xdotool({"key", "ctrl+End"});
            e2e::xdotool({"type", "--delay", "5", " round " + std::to_string(round)});

            for (int i = 0; i < 3; ++i)
                invoke(label, "'create_task', {componentId: '" + todo + "', content: 'r" + std::to_string(round) +
                                  "-" + std::to_string(i) + "', afterTaskId: null}");
            invoke(label, std::string("'screenshot_attachment_save', {imageDataUrl: '") + CAPTURE +
                              "', componentId: '" + project + "', taskId: null}");
            invoke(label, std::string("'set_shortcut', {action: 'new-note', shortcut: '") +
                              (round % 2 ? "Control+Alt+N" : "Control+Alt+M") + "', enabled: true}");

            // The storage status as the widget menu's 数据存储位置 asks for it,
            // then from the settings window; from then on a tool comes by
            // now and then between the application's writes, as on the day
            // the store was damaged.
            outside.clear();
            invoke(label, "'get_storage_status'");
            std::string settings = e2e::open_detail(hook, "settings", "return document.readyState === 'complete';");
            invoke(label, "'get_storage_status'");
            std::this_thread::sleep_for(300ms);
            if (!settings.empty()) {
                hook.eval(settings, "window.__QV_SHELL__.invoke('plugin:window|close'); return true;");
                // Its page has the last word on the close, and the window
                // lies over the note until it goes.
                EXPECT_TRUE(e2e::eventually([&] {
                    auto labels = hook.labels();
                    return labels && std::ranges::find(*labels, settings) == labels->end();
                }, 10s)) << "the settings window stayed";
            }

            // More typed after the status, into the note again.
            e2e::xdotool({"mousemove", std::to_string(body.x), std::to_string(body.y), "click", "1"});
            hook.wait_for(label, "return document.hasFocus() && "
                                 "!!document.activeElement?.closest('.rich-text-field [contenteditable]');");
            e2e::xdotool({"key", "ctrl+End"});
            for (int i = 0; i < 4; ++i) {
                (void)std::system((uses[i] + " >/dev/null 2>&1").c_str());
                e2e::xdotool({"type", "--delay", "5", " more" + std::to_string(i)});
                invoke(label, "'create_task', {componentId: '" + todo + "', content: 'late" + std::to_string(i) +
                                  "', afterTaskId: null}");
                std::this_thread::sleep_for(150ms);
            }

            // Saved before the ending; otherwise the keys went astray, which
            // is not the store's fault.
            saved = e2e::eventually(
                [&] { return e2e::query(dir.path(), sql).value_or("").ends_with(mark); }, 10s);
            if (!saved)
                std::fprintf(stderr, "round %d: not saved before the end: %s\n", round,
                             e2e::query(dir.path(), sql).value_or("<none>").c_str());
            if (wal_inode(path) != wal_at_start) {
                ++removed;
                ADD_FAILURE() << "round " << round << ": the WAL was removed under the running application";
            }
            // Every other round the outside comes by over and over during
            // the ending too; in the others it read the store a while ago,
            // and the application's own last close finds the store to itself.
            if (round % 2 == 0) outside.push_back(std::make_unique<Outside>(all));
            switch (round % 3) {
            case 0: e2e::xdotool({"key", "--delay", "0", "ctrl+q"}); break;
            case 1: app.signal(SIGTERM); break;
            default: app.signal(SIGKILL); break;
            }
            auto ended = app.wait_exit(30s);
            if (!ended) {
                app.signal(SIGKILL);
                app.wait_exit(10s);
            }
        }

        // What was typed and saved long before an ordinary quit is stored.
        if (round % 3 != 2 && saved) {
            std::string stored = e2e::query(dir.path(), sql).value_or("");
            if (!stored.ends_with(mark)) {
                ++lost;
                ADD_FAILURE() << "the note's text of round " << round << " is not stored: " << stored;
            }
        }
        std::string answer = integrity_of(database);
        if (answer != "ok") {
            ++damaged;
            ADD_FAILURE() << "damaged after round " << round << " (ended by "
                          << (round % 3 == 0 ? "Ctrl+Q" : round % 3 == 1 ? "SIGTERM" : "kill -9") << "): " << answer;
            pristine.restore();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr,
                 "store stress: %d rounds, %d damaged, %d with typed text lost, %d with the WAL removed; %.1f s a "
                 "round\n",
                 total, damaged, lost, removed, seconds / total);
    if (damaged) return;
    // The rounds did what they are for: the keys reached the note, the
    // captures the store, and the outside wrote beside the application.
    EXPECT_NE(e2e::query(dir.path(), "SELECT body FROM components WHERE id = '" + note + "'").value_or("").find("round"),
              std::string::npos);
    EXPECT_NE(e2e::query(dir.path(), "SELECT count(*) FROM screenshot_attachments").value_or("0"), "0");
    EXPECT_NE(e2e::query(dir.path(), "SELECT count(*) FROM outside_uses").value_or("0"), "0");
}

// The seeded widgets' windows as the window manager shows them, left to
// right: the to-do list, then the note.
std::vector<e2e::ClientWindow> widget_windows() {
    std::vector<e2e::ClientWindow> out;
    for (auto& w : e2e::clients())
        if (w.width == 380 && w.height == 400) out.push_back(w);
    std::ranges::sort(out, {}, &e2e::ClientWindow::x);
    return out;
}

// What the screen shows where the window of exactly `title` is, as bytes to
// compare; empty when there is no such window.
std::string screen_under(const std::string& title) {
    std::string info = capture({"/usr/bin/xwininfo", "-name", title});
    int x = e2e::xwininfo_field(info, "Absolute upper-left X"), y = e2e::xwininfo_field(info, "Absolute upper-left Y");
    int width = e2e::xwininfo_field(info, "Width"), height = e2e::xwininfo_field(info, "Height");
    if (x < 0 || y < 0 || width <= 0 || height <= 0) return {};
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return {};
    XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::string bytes(image->data, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height));
    XDestroyImage(image);
    return bytes;
}

void click(int x, int y, const char* button = "1") {
    e2e::xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", button});
}

// The day the store was damaged on, as the installed program lives it: a
// user of its own (no test mode), who types into a note, opens the widget
// menu's 数据存储位置 by the pointer and the keyboard, while a backup or sync
// tool reads the store now and then and closes it again; the user types on
// and quits with Ctrl+Q (or the session ends the program, by SIGTERM or
// kill -9). After every round the store must pass its integrity check and
// hold what was typed.
TEST(StoreStress, AStoreThatOutsideReadersOpenAndCloseStaysSoundAfterItsStatusWasShown) {
    test_support::TempDir home;
    const fs::path folder = e2e::data_folder(home.path());
    fs::create_directories(folder);
    std::string note;
    {
        auto db = e2e::open_store(folder);
        ASSERT_TRUE(db) << db.error();
        e2e::add_component(*db, &data::create_todo_record,
                           "title = 'D-todo', position_x = 120, position_y = 120, width = 380, height = 400");
        note = e2e::add_component(*db, &data::create_note_record,
                                  "title = 'D-note', body = '', position_x = 560, position_y = 120, width = 380, "
                                  "height = 400");
        e2e::finish_onboarding(*db);
    }
    close_our_connections(folder);
    std::ofstream(folder / "floating.json") << R"({"autoHide": false})";
    const fs::path database = folder / storage::DATABASE_FILE_NAME;
    ASSERT_FALSE(holds_lock(::getpid(), database));
    const std::string path = database.string(), db = quoted(path);
    const Pristine pristine(database, home.path() / "pristine.sqlite3");
    const std::string body_sql = "SELECT body FROM components WHERE id = '" + note + "'";
    auto body = [&] { return e2e::query(folder, body_sql).value_or(""); };

    int damaged = 0, lost = 0, removed = 0, unsaved = 0, unshown = 0;
    const int total = rounds(3);
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < total; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const char* ending = round % 3 == 0 ? "Ctrl+Q" : round % 3 == 1 ? "SIGTERM" : "kill -9";
        Child app({executable()}, e2e::private_session(home.path()));
        std::vector<e2e::ClientWindow> widgets;
        ASSERT_TRUE(e2e::eventually([&] { return (widgets = widget_windows()).size() >= 2; }, 60s))
            << "the widgets did not show\n" << app.error_text();
        const ino_t wal_at_start = wal_inode(path);
        const int todo_x = widgets[0].x + 190, todo_y = widgets[0].y + 200;
        const int note_x = widgets[1].x + 190, note_y = widgets[1].y + 200;

        // Typed at the end of the note, until it is stored: keys typed
        // before the page took them are typed again.
        auto type_into_note = [&](const std::string& text) {
            for (int attempt = 0; attempt < 4; ++attempt) {
                click(note_x, note_y);
                std::this_thread::sleep_for(300ms);
                e2e::xdotool({"key", "ctrl+End"});
                e2e::xdotool({"type", "--delay", "5", text});
                if (e2e::eventually([&] { return body().ends_with(text); }, 4s)) return true;
            }
            std::fprintf(stderr, "round %d: %s not stored: %s\n", round, text.c_str(), body().c_str());
            return false;
        };
        // As a backup or sync tool comes by: it opens the store, reads and
        // closes it, alone.
        auto outside_reads = [&] {
            (void)std::system(("sqlite3 " + db + " 'SELECT count(*) FROM components;' >/dev/null 2>&1").c_str());
            (void)std::system(("sqlite3 -readonly " + db + " 'SELECT count(*) FROM tasks;' >/dev/null 2>&1").c_str());
        };

        const std::string tag = " d" + std::to_string(round);
        bool saved = type_into_note(tag + "a");
        // The widget menu by a right click on the to-do list, and its
        // 数据存储位置 (the item above 退出程序) opened with the keyboard.
        click(todo_x, todo_y, "3");
        const std::string menu = "Nimbrett待办组件菜单";
        bool status_shown = false;
        if (e2e::eventually([&] { return e2e::shown(menu); }, 5s)) {
            std::this_thread::sleep_for(400ms);
            e2e::xdotool({"key", "--delay", "80", "Tab", "End", "Up"});
            std::this_thread::sleep_for(300ms);
            const std::string before = screen_under(menu);
            e2e::xdotool({"key", "Return"});
            // The storage section unfolds under the item.
            status_shown = e2e::eventually([&] { return screen_under(menu) != before; }, 3s);
            std::this_thread::sleep_for(500ms);
            e2e::xdotool({"key", "Escape"});
            e2e::eventually([&] { return !e2e::shown(menu); }, 3s);
        }
        if (!status_shown) {
            ++unshown;
            std::fprintf(stderr, "round %d: the widget menu did not show its storage section\n", round);
        }
        outside_reads();
        saved = type_into_note(tag + "b") && saved;
        outside_reads();
        saved = type_into_note(tag + "c") && saved;
        if (!saved) ++unsaved;
        if (wal_inode(path) != wal_at_start) {
            ++removed;
            ADD_FAILURE() << "round " << round << ": the WAL was removed under the running application";
        }

        // What the store holds before the ending, every way of ending keeps.
        const std::string stored = body();
        switch (round % 3) {
        case 0: e2e::xdotool({"key", "--delay", "0", "ctrl+q"}); break;
        case 1: app.signal(SIGTERM); break;
        default: app.signal(SIGKILL); break;
        }
        if (!app.wait_exit(30s)) {
            app.signal(SIGKILL);
            app.wait_exit(10s);
        }
        if (std::string after = body(); after != stored) {
            ++lost;
            ADD_FAILURE() << "round " << round << " (ended by " << ending << ") lost what the store held: \""
                          << stored << "\" became \"" << after << "\"";
        }
        std::string answer = integrity_of(database);
        if (answer != "ok") {
            ++damaged;
            ADD_FAILURE() << "damaged after round " << round << " (ended by " << ending << "): " << answer;
            pristine.restore();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr,
                 "store stress outside test mode: %d rounds, %d damaged, %d with typed text lost, %d with the WAL "
                 "removed, %d with keys not stored in time, %d with the storage status not shown; %.1f s a round\n",
                 total, damaged, lost, removed, unsaved, unshown, seconds / total);
    // The rounds did what they are for: the keys reached the note, and the
    // menu showed the storage status.
    EXPECT_LT(unsaved, total);
    EXPECT_LT(unshown, total);
}

} // namespace
