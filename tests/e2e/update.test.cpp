// The update in the real application installed as a bundle (the layout
// scripts/install makes, laid out here from the build output): the whole road
// from one version to the next through the settings window against a
// loopback release host, and the start after an update (a record of the
// running version is confirmed; data the new version cannot open stop the
// start with the dialog naming the backup).
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "context/build_settings.h"
#include "data/data.h"
#include "screenshot/png.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/https_server.h"
#include "support/minisign_signer.h"
#include "support/page_hook.h"
#include "support/text_file.h"
#include "support/update_package.h"
#include "support/uuid.h"

namespace {

namespace fs = std::filesystem;
using namespace shell_test;
using e2e::query;
using e2e::window_named;
using test_support::read_text;
using test_support::write_text;

bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    // A process nobody waits for stays a zombie until its new parent reaps it.
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class UpdatedStart : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path contents = home() / ".local" / "share" / "com.quorvan.fesk-app" / "Nimbrett待办.app" / "Contents";
        executable = contents / "MacOS" / "quorvan_fesk";
        fs::create_directories(executable.parent_path());
        fs::copy_file(QV_APP_EXECUTABLE, executable);
        write_text(contents / "Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleExecutable</key><string>quorvan_fesk</string>"
                   "<key>CFBundleIdentifier</key><string>com.quorvan.fesk</string>"
                   "<key>CFBundleShortVersionString</key><string>" +
                       std::string(context::build::VERSION) + "</string></dict></plist>");
        fs::create_directories(data());
    }
    fs::path home() const { return temp.path() / "home"; }
    fs::path data() const { return temp.path() / "data"; }
    fs::path pending() const { return data() / "updates" / "pending.json"; }
    std::unique_ptr<Child> start(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env{
            {"QUOR_VAN_TEST_DATA_DIR", data().string()}, {"HOME", home().string()}, {"XDG_DATA_HOME", ""}};
        env.merge(extra);
        return std::make_unique<Child>(std::vector<std::string>{executable.string()}, std::move(env));
    }
    std::string record(const std::string& backup) const {
        return "{\n  \"appPath\": \"" + executable.parent_path().parent_path().parent_path().string() +
               "\",\n  \"backupPath\": \"" + backup + "\",\n  \"fromVersion\": \"0.3.0-beta.4\",\n  \"toVersion\": \"" +
               std::string(context::build::VERSION) + "\"\n}";
    }

    test_support::TempDir temp;
    fs::path executable;
};

TEST_F(UpdatedStart, TheRecordOfTheRunningVersionIsConfirmedAndTheStartGoesOn) {
    std::string text = record((data() / "updates" / "backups" / "20261219-110000-x").string());
    write_text(pending(), text);
    auto app = start();
    ASSERT_FALSE(window_named("Nimbrett待办").empty()) << app->error_text();
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_EQ(read_text(data() / "updates" / "last-success.json"), text);
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_exit(15s), 0) << app->error_text();
}

TEST_F(UpdatedStart, DataTheNewVersionCannotOpenStopsTheStartWithTheDialogNamingTheBackup) {
    write_text(data() / "quorvan-fesk.sqlite3", std::string(8192, 'x'));
    write_text(pending(), record("/backups/20261219-110000-x"));
    auto app = start();
    std::string dialog = window_named("更新后的数据检查未通过");
    ASSERT_FALSE(dialog.empty()) << app->error_text();
    EXPECT_TRUE(capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"}).empty())
        << "main is not shown";
    EXPECT_TRUE(fs::exists(pending())) << "the record stays for the next start";

    capture({"/usr/bin/xdotool", "windowactivate", "--sync", dialog, "key", "Return"});
    EXPECT_EQ(app->wait_exit(15s), 101) << app->error_text();
    std::string err = app->error_text();
    EXPECT_NE(err.find("Failed to setup app: 新版数据检查未通过，已停止启动以保护原数据。"), std::string::npos) << err;
    EXPECT_NE(err.find("\n升级前备份：/backups/20261219-110000-x\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Nimbrett待办数据库暂不可用"), std::string::npos) << err;
}

// Version A, installed, updates itself to version B through the settings
// window: the check, the download and "重启并更新" are the real buttons, the
// release host is a loopback HTTPS server and B is the same build started as
// the next version. A widget's unsaved edit is saved first, B confirms the
// record, and the data and the backup are complete.
class UpdateRoad : public UpdatedStart {
protected:
    void TearDown() override {
        // B is not our child: after a failure it may be running without its
        // process known, so look for the processes on this test's data folder.
        std::vector<pid_t> left;
        if (updated > 0) left.push_back(updated);
        const std::string mark = "QUOR_VAN_TEST_DATA_DIR=" + data().string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            pid_t pid = pid_t(std::atoi(entry.path().filename().c_str()));
            if (pid <= 0 || pid == updated || (app && pid == app->pid())) continue;
            std::string environment = read_text(entry.path() / "environ");
            for (std::size_t at = 0; at < environment.size();) {
                auto end = environment.find('\0', at);
                if (environment.compare(at, end - at, mark) == 0) left.push_back(pid);
                if (end == std::string::npos) break;
                at = end + 1;
            }
        }
        for (pid_t pid : left)
            if (alive(pid)) ::kill(pid, SIGTERM);
        for (pid_t pid : left) {
            for (int i = 0; i < 150 && alive(pid); ++i) std::this_thread::sleep_for(100ms);
            if (alive(pid)) ::kill(pid, SIGKILL);
        }
        if (app) {
            app->signal(SIGTERM);
            app->wait_exit(15s);
        }
    }

    // The store: a to-do widget with a task and an attachment beside it, and
    // a configuration file.
    void fill_store() {
        auto db = e2e::open_store(data());
        ASSERT_TRUE(db) << db.error();
        auto record = data::create_todo_record(*db);
        ASSERT_TRUE(record) << record.error();
        widget = record->id;
        ASSERT_TRUE(db->exec("UPDATE components SET title = 'W-update', position_x = 200, position_y = 150, "
                             "width = 400, height = 400 WHERE id = '" + widget + "'"));
        auto task = db->prepare("INSERT INTO tasks (id, component_id, content, sort_order) VALUES ('t1', ?1, '写周报', 0)");
        ASSERT_TRUE(task && task->bind_all(widget) && task->run());
        screenshot::Pixels pixel{{1, 1, 4, 8}, {0, 128, 255, 255}};
        png = screenshot::encode_png(pixel).value();
        std::string id = support::new_uuid();
        relative = "截图附件/" + id + ".png";
        write_text(data() / relative, png);
        auto row = db->prepare("INSERT INTO screenshot_attachments (id, component_id, task_id, relative_path, file_name, "
                               "width, height, byte_size) VALUES (?1, ?2, 't1', ?3, 'x.png', 1, 1, ?4)");
        ASSERT_TRUE(row && row->bind_all(id, widget, relative, std::int64_t(png.size())) && row->run());
        write_text(data() / "floating.json", "{\"dock\": \"right\"}");
    }

    // Clicks the enabled button with exactly this text in the window's page,
    // waiting for it to be there.
    void click_button(const std::string& label, const std::string& text) {
        auto clicked = hook.wait_for(label, "const b = [...document.querySelectorAll('button')].find("
                                            "b => b.textContent.trim() === " + nlohmann::json(text).dump() +
                                                " && !b.disabled);"
                                                "if (!b) return false; b.click(); return true;",
                                     30s);
        ASSERT_TRUE(clicked) << text << ": " << clicked.error() << "\n" << app->error_text();
    }

    // Waits for the update phase the settings window reads.
    void wait_phase(const std::string& label, const std::string& phase, std::chrono::milliseconds timeout = 60s) {
        auto reached = hook.wait_for(label,
                                     "const s = await window.__QV_SHELL__.invoke('app_update_status');"
                                     "return s.phase === " + nlohmann::json(phase).dump() + " ? s : null;",
                                     timeout);
        ASSERT_TRUE(reached) << phase << ": " << reached.error() << "\n" << app->error_text();
    }

    // A visible window with exactly this title of a process other than
    // `not_this`, once there: its id and its process.
    std::pair<std::string, pid_t> shown_by_another(const std::string& title, pid_t not_this,
                                                   std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            (void)app->error_text(); // keeps the shared standard error flowing
            std::string ids = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
            std::istringstream lines(ids);
            for (std::string id; std::getline(lines, id);) {
                if (id.empty()) continue;
                std::string pid_text = capture({"/usr/bin/xdotool", "getwindowpid", id});
                pid_t pid = pid_text.empty() ? 0 : pid_t(std::atoi(pid_text.c_str()));
                if (pid > 0 && pid != not_this && alive(pid)) return {id, pid};
            }
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }

    // Version B: the same build started as the next version, after `before`
    // (shell lines run first).
    std::string version_b_wrapper(const std::string& before) const {
        return "#!/bin/sh\n" + before + "QUOR_VAN_TEST_VERSION=" + B + " exec '" + std::string(QV_APP_EXECUTABLE) +
               "' \"$@\"\n";
    }

    // A installed with the store filled and running, B signed and served from
    // the loopback release host, the settings window open on its update
    // panel, and B checked for and downloaded through the panel's buttons.
    void install_a_and_download_b(const std::string& wrapper) {
        const fs::path bundle = executable.parent_path().parent_path().parent_path();
        write_text(bundle / "Contents" / "Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleExecutable</key><string>quorvan_fesk</string>"
                   "<key>CFBundleIdentifier</key><string>com.quorvan.fesk</string>"
                   "<key>CFBundleShortVersionString</key><string>" + A + "</string></dict></plist>");
        fill_store();
        if (HasFatalFailure()) return;

        auto package = std::make_shared<const std::vector<std::uint8_t>>(test_support::update_package(B, wrapper));
        const std::string host(context::build::UPDATE_HOST);
        const std::string feed = nlohmann::json{{"version", B},
                                                {"notes", "新功能"},
                                                {"url", "https://" + host + "/p.tar.gz"},
                                                {"signature", signer.sign(*package)}}
                                     .dump();
        fs::create_directories(temp.path() / "tls");
        server = std::make_unique<test_support::https::Server>(
            temp.path() / "tls",
            [feed, package](const std::string& path) {
                using test_support::https::Reply;
                if (path == context::build::UPDATE_ENDPOINT_PATH) return Reply{200, {}, feed};
                if (path != "/p.tar.gz") return Reply{404, {}, ""};
                return Reply{200, {}, std::string(reinterpret_cast<const char*>(package->data()), package->size())};
            },
            std::vector<std::string>{host});
        write_text(data() / "update-transport.json",
                   nlohmann::json{{"connectTo", {server->connect_to(host)}},
                                  {"caFile", server->ca_file()},
                                  {"publicKey", signer.public_key_file_base64()}}
                       .dump());

        auto started_at = std::chrono::steady_clock::now();
        app = start({{"QUOR_VAN_TEST_VERSION", A}});
        // A plain start of A: the baseline the restart into B compares with.
        ASSERT_GT(shown_by_another("Nimbrett待办", 0, 60s).second, 0) << app->error_text();
        plain_start = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at);
        ASSERT_TRUE(hook.wait_for("main", "return window.__QV_SHELL__ && document.readyState === 'complete';", 60s))
            << app->error_text();
        ASSERT_TRUE(hook.wait_for("todo-" + widget, "return !!document.querySelector('.todo-widget .drag-handle');", 60s))
            << app->error_text();

        // Away from the widget, so that the pointer reaches the widget later.
        auto opened = hook.eval("main", "await window.__QV_SHELL__.invoke('open_floating_detail', {kind: 'settings',"
                                        " anchor: {x: 1400, y: 700, width: 40, height: 40}}); return true;");
        ASSERT_TRUE(opened) << opened.error() << app->error_text();
        for (int i = 0; i < 150 && settings.empty(); ++i) {
            for (const auto& l : hook.labels().value_or(std::vector<std::string>{}))
                if (l.starts_with("vael-detail-settings-")) settings = l;
            if (settings.empty()) std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(settings.empty()) << app->error_text();
        auto shown = hook.wait_for(settings, "document.getElementById('settings-tab-update')?.click();"
                                             "return document.querySelector('.vael-update:not([hidden]) "
                                             ".vael-update-version')?.textContent.includes(" +
                                                 nlohmann::json(A).dump() + ");",
                                   30s);
        ASSERT_TRUE(shown) << "the panel shows the running version A: " << shown.error();

        click_button(settings, "检查更新");
        wait_phase(settings, "available");
        click_button(settings, "下载新版");
        wait_phase(settings, "ready");
    }

    fs::path database() const { return data() / storage::DATABASE_FILE_NAME; }

    const std::string A = "0.9.0-beta.1", B = "0.9.0";
    std::string widget, png, relative, settings;
    test_support::MinisignSigner signer;
    std::unique_ptr<test_support::https::Server> server;
    std::unique_ptr<Child> app;
    pid_t updated = 0;
    std::chrono::milliseconds plain_start{0};
    test_support::PageHook hook{data()};
};

TEST_F(UpdateRoad, VersionAUpdatesToBThroughTheSettingsWindowKeepingTheDataAndAnUnsavedEdit) {
    const std::string wrapper = version_b_wrapper("");
    install_a_and_download_b(wrapper);
    if (HasFatalFailure()) return;
    const std::string todo = "todo-" + widget;
    const fs::path bundle = executable.parent_path().parent_path().parent_path();

    // An edit the widget has not saved yet: a new task typed, not confirmed.
    // Typed inside the page, so that the keyboard stays away from the widget
    // window: a click there would be an outside click that closes settings.
    ASSERT_TRUE(hook.wait_for(todo, "const add = document.querySelector(\"[aria-label='新增']\");"
                                    "if (!add) return false; add.click(); return true;"));
    auto editing = hook.wait_for(todo, "return !!document.activeElement?.closest('.task-input');");
    ASSERT_TRUE(editing) << editing.error() << "\n" << app->error_text();
    ASSERT_TRUE(hook.eval(todo, "document.execCommand('insertText', false, '未存的改动'); return true;"));
    ASSERT_TRUE(hook.wait_for(todo, "return document.activeElement?.closest('.task-input')?.textContent"
                                    ".includes('未存的改动');"));

    const std::string edit = "SELECT COUNT(*) FROM tasks WHERE component_id = '" + widget + "' AND content = '未存的改动'";
    ASSERT_EQ(query(data(), edit), "0") << "the edit is not saved yet";

    const pid_t old_pid = app->pid();
    auto clicked_at = std::chrono::steady_clock::now();
    click_button(settings, "重启并更新");
    auto a_exit = app->wait_exit(90s);
    ASSERT_EQ(a_exit, 0) << app->error_text();
    updated = shown_by_another("Nimbrett待办", old_pid, 90s).second;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked_at);
    ASSERT_GT(updated, 0) << "B's main window\n" << app->error_text();
    std::printf("[ measure  ] from the click on 重启并更新 to B's main window shown: %lld ms "
                "(A's plain start to its main window: %lld ms, ratio %.2f)\n",
                static_cast<long long>(took.count()), static_cast<long long>(plain_start.count()),
                plain_start.count() > 0 ? double(took.count()) / double(plain_start.count()) : 0.0);
    RecordProperty("restart_to_main_ms", std::to_string(took.count()));
    RecordProperty("plain_start_to_main_ms", std::to_string(plain_start.count()));

    // B's start confirmed the record.
    EXPECT_FALSE(fs::exists(pending()));
    auto confirmed = nlohmann::json::parse(read_text(data() / "updates" / "last-success.json"), nullptr, false);
    ASSERT_TRUE(confirmed.is_object()) << app->error_text();
    EXPECT_EQ(confirmed["fromVersion"], A);
    EXPECT_EQ(confirmed["toVersion"], B);
    EXPECT_EQ(read_text(executable), wrapper);
    EXPECT_NE(read_text(bundle / "Contents" / "Info.plist").find("<string>" + B + "</string>"), std::string::npos);

    // The data, the attachment and the edit that was saved first.
    EXPECT_EQ(query(data(), "SELECT content FROM tasks WHERE id = 't1'"), "写周报");
    EXPECT_EQ(query(data(), edit), "1");
    EXPECT_EQ(query(data(), "SELECT relative_path FROM screenshot_attachments WHERE task_id = 't1'"), relative);
    EXPECT_EQ(read_text(data() / relative), png);

    // The backup: the database (with the saved edit), the attachment, the
    // configuration and the old bundle.
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(data() / "updates" / "backups")) backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    const fs::path& backup = backups[0];
    EXPECT_EQ(confirmed["backupPath"], backup.string());
    EXPECT_EQ(query(backup, edit), "1");
    EXPECT_EQ(read_text(backup / relative), png);
    EXPECT_EQ(read_text(backup / "配置" / "floating.json"), "{\"dock\": \"right\"}");
    const fs::path old_bundle = backup / "Nimbrett待办.app" / "Contents";
    EXPECT_EQ(fs::file_size(old_bundle / "MacOS" / "quorvan_fesk"), fs::file_size(QV_APP_EXECUTABLE));
    EXPECT_NE(read_text(old_bundle / "Info.plist").find("<string>" + A + "</string>"), std::string::npos);

    ::kill(updated, SIGTERM);
    for (int i = 0; i < 200 && alive(updated); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(alive(updated)) << app->error_text();
}

// B cannot open the data A leaves (their schema is newer than B knows): its
// start stops with the dialog naming the backup, which holds the data as they
// were before the update.
TEST_F(UpdateRoad, DataVersionBCannotOpenStopItsStartWithTheDialogNamingTheBackup) {
    install_a_and_download_b(
        // A may still be closing its connection as B starts.
        version_b_wrapper("sqlite3 -cmd '.timeout 20000' '" + database().string() +
                          "' 'INSERT INTO schema_migrations (version) VALUES (99)' || exit 3\n"));
    if (HasFatalFailure()) return;

    const pid_t old_pid = app->pid();
    click_button(settings, "重启并更新");
    ASSERT_EQ(app->wait_exit(90s), 0) << app->error_text();
    auto [dialog, pid] = shown_by_another("更新后的数据检查未通过", old_pid, 90s);
    updated = pid;
    ASSERT_GT(updated, 0) << app->error_text();
    EXPECT_TRUE(capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"}).empty())
        << "main is not shown";
    EXPECT_TRUE(fs::exists(pending())) << "the record stays for the next start";
    const std::string newest = "SELECT MAX(version) FROM schema_migrations";
    EXPECT_EQ(query(data(), newest), "99");

    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(data() / "updates" / "backups")) backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    const fs::path& backup = backups[0];
    EXPECT_EQ(query(backup, "SELECT content FROM tasks WHERE id = 't1'"), "写周报");
    EXPECT_NE(query(backup, newest), "99");
    EXPECT_EQ(read_text(backup / relative), png);

    capture({"/usr/bin/xdotool", "windowactivate", "--sync", dialog, "key", "Return"});
    for (int i = 0; i < 150 && alive(updated); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(alive(updated)) << "B ends once the dialog is answered";
    std::string err = app->error_text();
    EXPECT_NE(err.find("Failed to setup app: 新版数据检查未通过，已停止启动以保护原数据。"), std::string::npos) << err;
    EXPECT_NE(err.find("\n升级前备份：" + backup.string() + "\n"), std::string::npos) << err;
}

} // namespace
