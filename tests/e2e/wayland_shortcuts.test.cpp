// The global shortcuts in a Wayland session, where the desktop keeps the
// keys: through the portal's global shortcuts (the real frontend on a
// private session bus, a test backend behind it), and on GNOME as custom
// keybindings of its settings daemon (GNOME's schemas, the keyfile settings
// backend in a private HOME) whose command reaches the running instance.
// No compositor: the session type is told, the windows are Xvfb's.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "data/data.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell_test::Child;
using Json = nlohmann::json;
using Env = std::map<std::string, std::string>;

const std::string MAIN_TITLE = "Nimbrett待办";
const std::string EDITOR_TITLE = "Nimbrett待办 · 截图";
const std::string NOTES = "SELECT count(*) FROM components WHERE kind = 'note' AND closed_at IS NULL";
const std::string CUSTOM_BASE = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
const std::string USERS_OWN = CUSTOM_BASE + "custom0/";

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A session bus of the test's own; `env` is the daemon's, and so that of
// every service it starts.
struct PrivateBus {
    explicit PrivateBus(Env env) : daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, env) {
        address = daemon.wait_line([](const std::string&) { return true; }, 10s).value_or("");
    }
    Child daemon;
    std::string address;
};

void seed(const fs::path& data, const std::string& stored_shortcuts) {
    auto db = e2e::open_store(data);
    ASSERT_TRUE(db) << db.error();
    if (!stored_shortcuts.empty()) e2e::store_shortcuts(*db, stored_shortcuts);
    e2e::finish_onboarding(*db);
}

std::expected<Json, std::string> set_shortcut(test_support::PageHook& hook, const std::string& action,
                                              const std::string& shortcut, bool enabled) {
    Json args = {{"action", action}, {"shortcut", shortcut}, {"enabled", enabled}};
    return hook.eval("main", "return await window.__QV_SHELL__.invoke('set_shortcut', " + args.dump() + ");");
}

std::expected<Json, std::string> recording(test_support::PageHook& hook, bool active) {
    return hook.eval("main", std::string("return await window.__QV_SHELL__.invoke('shortcut_recording', {active: ") +
                                 (active ? "true" : "false") + "});");
}

const Json* binding(const Json& list, const std::string& action) {
    for (const Json& b : list)
        if (b.value("action", "") == action) return &b;
    return nullptr;
}

// Waits for the window the capture shows and ends it with an Escape typed at
// once, wherever the desktop has put the focus; the time it took. These
// sessions have no Screenshot portal, so the capture answers with its
// refusal, a dialog of the instance under the editor's title: it shows the
// action ran there, and it takes the keyboard as the editor does.
std::optional<std::chrono::milliseconds> capture_window_since(std::chrono::steady_clock::time_point start) {
    if (!e2e::eventually([] { return e2e::shown(EDITOR_TITLE); }, 15s)) return std::nullopt;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    e2e::xdotool({"key", "Escape"});
    EXPECT_TRUE(e2e::eventually([] { return !e2e::shown(EDITOR_TITLE); })) << "Escape left the capture's window open";
    return took;
}

// --- the portal ---

// The frontend's configuration: the test backend for the global shortcuts,
// read by the frontend of Debian 12 (UseIn) and by later ones (portals.conf).
Env portal_settings(const fs::path& dir) {
    write(dir / "share" / "xdg-desktop-portal" / "portals" / "qvtest.portal",
          "[portal]\nDBusName=org.freedesktop.impl.portal.QvTest\n"
          "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts\nUseIn=qvtest\n");
    write(dir / "config" / "xdg-desktop-portal" / "portals.conf", "[preferred]\ndefault=qvtest\n");
    return {{"XDG_DATA_DIRS", (dir / "share").string() + ":/usr/share"},
            {"XDG_DESKTOP_PORTAL_DIR", (dir / "share" / "xdg-desktop-portal" / "portals").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_CURRENT_DESKTOP", "qvtest"}};
}

struct Portal {
    Portal() : bus(portal_settings(folder.path())), backend({QV_PORTAL_BACKEND}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address}}) {
        ready = backend.wait_prefix("ready", 10s).has_value();
    }
    // Whether the bound set becomes `wanted` ("capture=CTRL+ALT+a
    // new-note=CTRL+ALT+n"): the shortcuts are bound one after another.
    bool bound_becomes(const std::string& wanted) {
        return backend
            .wait_line([&](const std::string& line) {
                auto space = line.find(' ', 6);
                return line.starts_with("bound ") && space != std::string::npos && line.substr(space + 1) == wanted;
            }, 10s)
            .has_value();
    }

    test_support::TempDir folder;
    PrivateBus bus;
    Child backend;
    bool ready = false;
};

} // namespace

TEST(WaylandShortcuts, ThePortalBindsRebindsAndReleasesAndAnActivationRunsItsAction) {
    Portal portal;
    ASSERT_TRUE(portal.ready) << portal.backend.error_text();
    test_support::TempDir dir;
    seed(dir.path(), "");
    Child app({QV_APP_EXECUTABLE, "--test-shortcuts"}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()},
                                                       {"DBUS_SESSION_BUS_ADDRESS", portal.bus.address},
                                                       {"XDG_SESSION_TYPE", "wayland"},
                                                       {"XDG_CURRENT_DESKTOP", "qvtest"}});
    test_support::PageHook hook(dir.path());

    // The default capture shortcut, bound at start with its trigger. The
    // list answers once the shortcuts have started, and they start after
    // the desktop has answered the bind: the backend has said so by then,
    // however long the start took.
    auto list = hook.wait_for("main", "return await window.__QV_SHELL__.invoke('get_shortcuts', {});", 30s);
    ASSERT_TRUE(list) << list.error() << app.error_text();
    EXPECT_TRUE(binding(*list, "capture")->at("registered").get<bool>()) << *list;
    EXPECT_TRUE(portal.bound_becomes("capture=CTRL+ALT+a")) << app.error_text();

    auto pressed = std::chrono::steady_clock::now();
    portal.backend.send("press capture");
    auto took = capture_window_since(pressed);
    ASSERT_TRUE(took) << "the activation started no capture: " << app.error_text();
    std::cout << "portal activation -> capture's window visible: " << took->count() << " ms\n";

    auto set = set_shortcut(hook, "new-note", "Control+Alt+N", true);
    ASSERT_TRUE(set) << set.error();
    EXPECT_TRUE(binding(*set, "new-note")->at("registered").get<bool>()) << *set;
    EXPECT_TRUE(portal.bound_becomes("capture=CTRL+ALT+a new-note=CTRL+ALT+n"));
    auto notes = e2e::query(dir.path(), NOTES);
    portal.backend.send("press new-note");
    EXPECT_TRUE(e2e::eventually([&] { return e2e::query(dir.path(), NOTES) == std::to_string(std::stoi(*notes) + 1); }))
        << app.error_text();

    // Rebinding: the new trigger in place of the old one.
    ASSERT_TRUE(set_shortcut(hook, "new-note", "Control+Alt+M", true));
    EXPECT_TRUE(portal.bound_becomes("capture=CTRL+ALT+a new-note=CTRL+ALT+m"));

    // A trigger the desktop does not accept is reported, and what was bound stays.
    portal.backend.send("refuse CTRL+ALT+r");
    ASSERT_TRUE(portal.backend.wait_prefix("refusing"));
    auto refused = set_shortcut(hook, "widgets", "Control+Alt+R", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "该快捷键无法启用，可能已被其他应用占用：桌面未接受该快捷键");
    EXPECT_TRUE(portal.bound_becomes("capture=CTRL+ALT+a new-note=CTRL+ALT+m"));

    // Recording: nothing is bound, and nothing runs, until it ends.
    ASSERT_TRUE(recording(hook, true));
    ASSERT_TRUE(portal.backend.wait_prefix("closed"));
    portal.backend.send("press capture");
    EXPECT_TRUE(portal.backend.wait_prefix("unbound capture"));
    ASSERT_TRUE(recording(hook, false));
    EXPECT_TRUE(portal.bound_becomes("capture=CTRL+ALT+a new-note=CTRL+ALT+m"));

    // Switched off: left out of the bound set.
    ASSERT_TRUE(set_shortcut(hook, "new-note", "control+alt+KeyM", false));
    EXPECT_TRUE(portal.bound_becomes("capture=CTRL+ALT+a"));

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
}

// --- GNOME ---

namespace {

// GNOME's settings as the application and the test both see them: dconf,
// as on GNOME, keeping its database in the private HOME, on a bus that
// starts only the dconf service (no portal runs there).
struct Gnome {
    Gnome() : bus(bus_env(home.path())) {}
    static Env bus_env(const fs::path& home) {
        auto services = home / "services" / "dbus-1" / "services";
        fs::create_directories(services);
        fs::copy_file("/usr/share/dbus-1/services/ca.desrt.dconf.service", services / "ca.desrt.dconf.service");
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        return {{"XDG_DATA_DIRS", (home / "services").string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_RUNTIME_DIR", (home / "runtime").string()}};
    }
    Env env() const {
        return {{"GSETTINGS_BACKEND", "dconf"},
                {"XDG_CONFIG_HOME", (home.path() / ".config").string()},
                {"XDG_RUNTIME_DIR", (home.path() / "runtime").string()},
                {"XDG_SESSION_TYPE", "wayland"},
                {"XDG_CURRENT_DESKTOP", "GNOME"},
                {"DBUS_SESSION_BUS_ADDRESS", bus.address}};
    }
    std::string gsettings(std::vector<std::string> args) const {
        args.insert(args.begin(), "/usr/bin/gsettings");
        Child c(std::move(args), env());
        c.wait_exit(10s);
        std::string out;
        for (auto& l : c.lines()) out += l;
        return out;
    }
    std::string custom(const std::string& path, const std::string& key) const {
        return gsettings({"get", "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + path, key});
    }
    std::string list() const { return gsettings({"get", "org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings"}); }
    void set_custom(const std::string& path, const std::string& name, const std::string& command,
                    const std::string& accelerator) const {
        for (auto [key, value] : {std::pair{"name", name}, {"command", command}, {"binding", accelerator}})
            gsettings({"set", "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + path, key, value});
    }
    // The user's own custom keybinding, there before the application starts.
    void add_users_own() const {
        set_custom(USERS_OWN, "Terminal", "x-terminal-emulator", "<Control><Alt>t");
        gsettings({"set", "org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings", "['" + USERS_OWN + "']"});
    }
    void expect_users_own_untouched() const {
        EXPECT_EQ(custom(USERS_OWN, "name"), "'Terminal'");
        EXPECT_EQ(custom(USERS_OWN, "command"), "'x-terminal-emulator'");
        EXPECT_EQ(custom(USERS_OWN, "binding"), "'<Control><Alt>t'");
    }

    test_support::TempDir home;
    PrivateBus bus;
};

std::string ours(const std::string& action) { return CUSTOM_BASE + "com-quorvan-fesk-" + action + "/"; }

std::string list_of(std::vector<std::string> paths) {
    std::string text = "[";
    for (const auto& p : paths) text += (text.size() > 1 ? ", '" : "'") + p + "'";
    return text + "]";
}

// The words of a command GNOME runs, as gsettings prints it:
// "'/path/quorvan_fesk' --shortcut=…" (the program in the shell's quotes).
std::vector<std::string> command_words(std::string printed) {
    std::string command = printed.size() >= 2 ? printed.substr(1, printed.size() - 2) : printed;
    std::vector<std::string> words;
    for (std::size_t at = 0; at < command.size();) {
        if (command[at] == ' ') {
            ++at;
            continue;
        }
        bool quoted = command[at] == '\'';
        std::size_t begin = at + quoted, end = command.find(quoted ? '\'' : ' ', begin);
        if (end == std::string::npos) end = command.size();
        words.push_back(command.substr(begin, end - begin));
        at = end + quoted;
    }
    return words;
}

} // namespace

TEST(WaylandShortcuts, OnGnomeEachBindingIsACustomKeybindingOfItsOwnAndTheUsersOwnAreLeftAlone) {
    Gnome gnome;
    gnome.add_users_own();
    test_support::TempDir dir;
    seed(dir.path(), "");
    Env env = gnome.env();
    env["QUOR_VAN_TEST_DATA_DIR"] = dir.path().string();
    Child app({QV_APP_EXECUTABLE, "--test-shortcuts"}, env);
    test_support::PageHook hook(dir.path());
    auto list = hook.wait_for("main", "return await window.__QV_SHELL__.invoke('get_shortcuts', {});", 30s);
    ASSERT_TRUE(list) << list.error() << app.error_text();
    EXPECT_TRUE(binding(*list, "capture")->at("registered").get<bool>()) << *list;
    EXPECT_EQ(gnome.list(), list_of({USERS_OWN, ours("capture")}));
    EXPECT_EQ(gnome.custom(ours("capture"), "binding"), "'<Control><Alt>a'");
    EXPECT_EQ(gnome.custom(ours("capture"), "name"), "'Nimbrett待办：截屏'");
    auto words = command_words(gnome.custom(ours("capture"), "command"));
    EXPECT_EQ(words, (std::vector<std::string>{fs::canonical(QV_APP_EXECUTABLE).string(), "--shortcut=capture"}));

    // A key GNOME already uses, the user's or its own, is refused by name.
    struct Taken {
        const char* shortcut;
        std::string error;
    };
    for (const Taken& t : {Taken{"Control+Alt+T", "该快捷键无法启用，可能已被其他应用占用：已被其他程序占用（GNOME 快捷键“Terminal”）"},
                           Taken{"Control+Alt+ArrowLeft", "该快捷键无法启用，可能已被其他应用占用：已被其他程序占用（GNOME 快捷键“"}}) {
        auto refused = set_shortcut(hook, "launcher", t.shortcut, true);
        ASSERT_FALSE(refused) << t.shortcut;
        EXPECT_TRUE(refused.error().starts_with(t.error)) << refused.error();
    }
    EXPECT_EQ(gnome.list(), list_of({USERS_OWN, ours("capture")}));

    // Enabling, changing and disabling each of the other three.
    for (const std::string action : {"launcher", "new-note", "widgets"}) {
        ASSERT_TRUE(set_shortcut(hook, action, "Control+Alt+L", true)) << action;
        EXPECT_EQ(gnome.list(), list_of({USERS_OWN, ours("capture"), ours(action)})) << action;
        EXPECT_EQ(gnome.custom(ours(action), "binding"), "'<Control><Alt>l'");
        EXPECT_EQ(command_words(gnome.custom(ours(action), "command")).back(), "--shortcut=" + action);
        auto changed = set_shortcut(hook, action, "Shift+Control+K", true);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_TRUE(binding(*changed, action)->at("registered").get<bool>());
        EXPECT_EQ(gnome.list(), list_of({USERS_OWN, ours("capture"), ours(action)})) << action;
        EXPECT_EQ(gnome.custom(ours(action), "binding"), "'<Shift><Control>k'");
        ASSERT_TRUE(set_shortcut(hook, action, "Shift+Control+K", false)) << action;
        EXPECT_EQ(gnome.list(), list_of({USERS_OWN, ours("capture")})) << action;
        EXPECT_EQ(gnome.custom(ours(action), "binding"), "''") << "nothing of ours is left at " << ours(action);
    }

    // Recording takes ours away until it ends.
    ASSERT_TRUE(recording(hook, true));
    EXPECT_EQ(gnome.list(), list_of({USERS_OWN}));
    ASSERT_TRUE(recording(hook, false));
    EXPECT_EQ(gnome.list(), list_of({USERS_OWN, ours("capture")}));
    gnome.expect_users_own_untouched();

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
}

// Outside test mode, as installed: the second start the keybinding runs
// hands its action to the running instance and ends.
TEST(WaylandShortcuts, OnGnomeTheWrittenCommandRunsTheActionInTheRunningInstance) {
    Gnome gnome;
    gnome.add_users_own();
    // Left by an earlier run that did not end in order.
    gnome.set_custom(ours("widgets"), "Nimbrett待办：显示 / 隐藏组件", "true", "<Control><Alt>w");
    gnome.gsettings({"set", "org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings",
                     list_of({USERS_OWN, ours("widgets")})});
    fs::path data = e2e::data_folder(gnome.home.path());
    seed(data, R"([{"action":"new-note","label":"新建笔记","shortcut":"control+alt+KeyN","enabled":true}])");
    Env env = e2e::private_session(gnome.home.path());
    for (auto& [k, v] : gnome.env()) env[k] = v;
    Child app({QV_APP_EXECUTABLE}, env);
    ASSERT_FALSE(e2e::window_named(MAIN_TITLE).empty()) << app.error_text();
    ASSERT_TRUE(e2e::eventually([&] { return gnome.list() == list_of({USERS_OWN, ours("capture"), ours("new-note")}); }))
        << gnome.list() << app.error_text();

    auto run = [&](const std::string& action) {
        auto words = command_words(gnome.custom(ours(action), "command"));
        Child second(words, env);
        EXPECT_EQ(second.wait_exit(15s), 0) << second.error_text();
    };
    ASSERT_EQ(e2e::query(data, NOTES), "0");
    run("new-note");
    EXPECT_TRUE(e2e::eventually([&] { return e2e::query(data, NOTES) == "1"; })) << app.error_text();

    auto started = std::chrono::steady_clock::now();
    run("capture");
    auto took = capture_window_since(started);
    ASSERT_TRUE(took) << "the command started no capture: " << app.error_text();
    std::cout << "GNOME keybinding command -> capture's window visible: " << took->count() << " ms\n";
    gnome.expect_users_own_untouched();

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
}
