// The global shortcuts over the fake key service and a real database file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <cstring>

#include "bridges/keys/key_names.h"
#include "screenshot/bridge.h"
#include "shortcuts/shortcuts.h"
#include "storage/store_test.h"
#include "support/failing_capture.h"

namespace {

using namespace shortcuts;
using shell::KeyCombination;
using store_test::StoreTest;

// Each accepted text is compared with its one canonical spelling and each refused text with the
// exact message. The canonical form names the modifiers in a fixed order whatever order was typed,
// so " Super + Shift + K " becomes "shift+super+KeyK", and a repeated modifier is written once.
TEST(Accelerator, GrammarAndCanonicalText) {
    struct Case {
        std::string text;
        std::string canonical; // or the refusal
        bool ok = true;
    };
    // Three refusals are told apart. A lone "K" is a key without a modifier. "Control++A",
    // "A+Control" and "Control+F25" are not modifiers followed by one known key. The last text has
    // 8 + 93 = 101 characters and gets the length message, although its key name is unknown as
    // well, so the length is judged first.
    for (const Case& c : std::vector<Case>{
             {"Ctrl+a", "control+KeyA"},
             {"control+KeyA", "control+KeyA"},
             {" Super + Shift + K ", "shift+super+KeyK"},
             {"CmdOrCtrl+Alt+F24", "alt+super+F24"},
             {"Shift+Digit1", "shift+Digit1"},
             {"ctrl+ctrl+Esc", "control+Escape"},
             {"Alt+up", "alt+ArrowUp"},
             {"Control+/", "control+Slash"},
             {"Control+Numpad7", "control+Numpad7"},
             {"K", "请加入 Control、Alt、Shift 或 Command 修饰键", false},
             {"Control+Shift", "请使用修饰键与一个按键的组合", false},
             {"Control++A", "请使用修饰键与一个按键的组合", false},
             {"Control+A+", "请使用修饰键与一个按键的组合", false},
             {"A+Control", "请使用修饰键与一个按键的组合", false},
             {"Control+F25", "请使用修饰键与一个按键的组合", false},
             {"Control+Hyper", "请使用修饰键与一个按键的组合", false},
             {"", "请使用修饰键与一个按键的组合", false},
             {"Control+" + std::string(93, 'A'), "快捷键过长", false},
         }) {
        SCOPED_TRACE(c.text);
        auto parsed = parse(c.text);
        if (c.ok) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(canonical(*parsed), c.canonical);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.canonical);
        }
    }
    // The parsed values must be equal, not just their printed text. Two equal errors would pass
    // here too, but the table above has already shown that both texts parse.
    EXPECT_EQ(parse("Ctrl+a"), parse("control+KeyA"));
}

// Whatever a shortcut text may name is a key the desktops can bind: the
// text's key and the desktop's keysym come from one list.
TEST(Accelerator, EveryKeyATextNamesHasAKeysym) {
    // The written list covers the short forms and aliases, and the loop adds the codes from
    // named_keys(), so a key added to that table is tested without a change here.
    std::vector<std::string> pieces = {"a", "KeyZ", "0", "Digit9", "Numpad0", "F1", "F24", "`", "esc", "left", "="};
    for (const bridges::NamedKey& key : bridges::named_keys()) pieces.emplace_back(key.code);
    for (const std::string& piece : pieces) {
        SCOPED_TRACE(piece);
        auto parsed = parse("Control+" + piece);
        ASSERT_TRUE(parsed) << parsed.error();
        // Zero means that no keysym was found. The way back from keysym to name must work as well,
        // so a key missing from either direction fails under its own trace.
        EXPECT_NE(bridges::keysym_of(parsed->code), 0u);
        EXPECT_FALSE(bridges::keysym_name(bridges::keysym_of(parsed->code)).empty());
    }
}

// Fixture that joins a migrated database to a fake app on the same directory. Tests prepare the
// stored setting or the older file, call init, and then read the result from three places: the
// bindings, the combinations held by the fake key service, and the app's events and messages.
class Shortcuts : public StoreTest {
protected:
    void SetUp() override {
        (void)open(); // a migrated database
        app_.set_test_data_dir(data_dir());
        // Without this argument init grabs nothing in test mode, and the tests that look at held()
        // after a start would find it empty.
        app_.args.push_back("--test-shortcuts");
    }
    // Writes the setting behind the back of the shortcuts code, replacing an earlier value, so a
    // test can call it repeatedly and must call init afterwards to have it read. The JSON goes
    // straight into an SQL string literal and must not contain a single quote.
    void store(const std::string& json) {
        exec("INSERT INTO app_settings(key, value) VALUES('shortcuts', '" + json + "') "
             "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    }
    // The older settings file, which decides whether the capture shortcut is on when the database
    // holds no readable list.
    void legacy(const std::string& json) { write_text(*app_.app_config_dir() / "screenshot.json", json); }
    // Asks for the list afresh on each call, so it shows the current state. An action that is not
    // in the list gives a default Binding instead of a failure, so a misspelt name shows up only
    // as empty fields.
    Binding of(const std::string& action) {
        auto list = get_shortcuts(app_).value();
        for (auto& b : list)
            if (b.action == action) return b;
        return {};
    }
    // Lets started actions run to their end, serving their main-thread hops.
    void settle() {
        // wait_idle blocks, and an action may be waiting for the main thread at that moment. The
        // waiting is therefore done on a second thread while this one keeps pumping; the flag is
        // atomic because both threads touch it.
        std::atomic<bool> idle = false;
        std::thread waiter([&] {
            app_.wait_idle();
            idle = true;
        });
        // This must not be an ASSERT: returning early would skip the join, and destroying a thread
        // that is still joinable ends the whole process.
        EXPECT_TRUE(app_.pump_until([&] { return idle.load(); }));
        waiter.join();
    }
    // The service's combinations as canonical text, which can differ from the spelling in a
    // binding: the default "Control+Alt+A" is held as "control+alt+KeyA".
    std::vector<std::string> held() {
        std::vector<std::string> out;
        for (auto& c : app_.hotkeys.held()) out.push_back(canonical(c));
        return out;
    }
};

TEST_F(Shortcuts, AFirstStartGrabsTheCaptureShortcutAndWritesNothing) {
    init(app_);
    auto list = get_shortcuts(app_).value();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].action, "capture");
    // The default keeps its own spelling here. Canonical text appears in a binding once
    // set_shortcut has accepted it.
    EXPECT_EQ(list[0].shortcut, "Control+Alt+A");
    EXPECT_TRUE(list[0].enabled && list[0].registered);
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(list[i].enabled || list[i].registered) << list[i].action;
    EXPECT_EQ(held(), std::vector<std::string>{"control+alt+KeyA"});
    // The defaults are used without being stored, so an absent row still means that nothing was
    // ever changed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings WHERE key = 'shortcuts'"), "0");
    // The ordered type keeps the fields in the order they were written, which makes the exact text
    // comparable. A binding without an error must give null, not leave the field out.
    nlohmann::ordered_json answer = list[1];
    EXPECT_EQ(answer.dump(), R"({"action":"launcher","label":"唤出悬浮入口","shortcut":"","enabled":false,"registered":false,"error":null})");
}

// Calls init several times on one app, each time after changing what is stored, so each init has
// to read the setting again and replace the bindings of the one before.
TEST_F(Shortcuts, StoredBindingsAndTheOlderSwitch) {
    legacy(R"({"enabled": false})");
    init(app_);
    EXPECT_FALSE(of("capture").enabled) << "the older off-switch, while nothing is stored";
    EXPECT_EQ(of("capture").shortcut, "Control+Alt+A");

    store("[]");
    init(app_);
    EXPECT_TRUE(of("capture").enabled) << "a stored empty list: defaults, the older file unread";

    // Of the two launcher entries the first wins, so Alt+L stays enabled and the disabled Alt+M is
    // ignored. The label comes from the program and not from the stored text, and an action
    // without an entry, here widgets, keeps its empty default.
    store(R"([{"action":"other","label":"x","shortcut":"Alt+K","enabled":true},)"
          R"({"action":"launcher","label":"改过的","shortcut":"Alt+L","enabled":true},)"
          R"({"action":"launcher","label":"y","shortcut":"Alt+M","enabled":false}])");
    init(app_);
    EXPECT_EQ(of("launcher").shortcut, "Alt+L");
    EXPECT_EQ(of("launcher").label, "唤出悬浮入口");
    EXPECT_TRUE(of("launcher").registered);
    EXPECT_EQ(of("widgets").shortcut, "");

    store(R"([{"action":"capture","shortcut":"Alt+K","enabled":true}])"); // no label: unreadable
    init(app_);
    // The file from the start of this test still says off while the default is on, so false can
    // only come from that file.
    EXPECT_FALSE(of("capture").enabled) << "unreadable, so the older switch decides";
}

TEST_F(Shortcuts, TestModeGrabsNothingUnlessAsked) {
    // Drops the argument that SetUp added.
    app_.args.clear();
    init(app_);
    EXPECT_TRUE(of("capture").enabled);
    EXPECT_FALSE(of("capture").registered);
    // Enabled, not registered and without an error is how a skipped grab looks; a refused one
    // would carry a message.
    EXPECT_FALSE(of("capture").error);
    EXPECT_TRUE(held().empty());
    ASSERT_TRUE(set_shortcut(app_, "launcher", "Alt+L", true));
    EXPECT_EQ(held(), std::vector<std::string>{"alt+KeyL"}) << "a change still grabs";
}

TEST_F(Shortcuts, ChangingABinding) {
    init(app_);
    struct Case {
        std::string action, shortcut;
        bool enabled;
        std::string error;
    };
    // The text is checked even when the binding is to be disabled, as the fourth row shows. The
    // last row conflicts although it is spelled differently from "Control+Alt+A", because
    // combinations are compared and not texts.
    for (const Case& c : std::vector<Case>{
             {"nope", "Alt+K", true, "未知快捷键操作"},
             {"launcher", "", true, "请先录入快捷键"},
             {"launcher", "K", true, "请加入 Control、Alt、Shift 或 Command 修饰键"},
             {"launcher", "Control+Shift", false, "请使用修饰键与一个按键的组合"},
             {"widgets", "ctrl+alt+a", true, "该快捷键已用于“截屏”"},
         }) {
        SCOPED_TRACE(c.action + " " + c.shortcut);
        auto refused = set_shortcut(app_, c.action, c.shortcut, c.enabled);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.error);
    }
    // Forgets the events so far, so the count below belongs to this one change.
    app_.clear_events();
    auto list = set_shortcut(app_, "capture", "Ctrl+Alt+a", true);
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[0].shortcut, "control+alt+KeyA") << "same combination: canonical text, no new grab";
    EXPECT_EQ(held(), std::vector<std::string>{"control+alt+KeyA"});
    EXPECT_EQ(app_.events_named(CHANGED_EVENT).size(), 1u);
    // The whole list is stored in its fixed order, including the bindings that were not changed.
    EXPECT_TRUE(scalar("SELECT value FROM app_settings WHERE key = 'shortcuts'")
                    .starts_with(R"([{"action":"capture","label":"截屏","shortcut":"control+alt+KeyA","enabled":true,)"
                                 R"("registered":true,"error":null},{"action":"launcher")"));

    // An empty shortcut is accepted when the binding is switched off; with true it was refused
    // above.
    ASSERT_TRUE(set_shortcut(app_, "capture", "", false));
    EXPECT_TRUE(held().empty()) << "switched off: released";
    ASSERT_TRUE(set_shortcut(app_, "widgets", "ctrl+alt+a", true)) << "a disabled binding never conflicts";
    EXPECT_EQ(held(), std::vector<std::string>{"control+alt+KeyA"});
}

TEST_F(Shortcuts, AFailedChangeLeavesTheOldGrab) {
    init(app_);
    // The fake service refuses by key code, so the new combination fails while the old one on KeyA
    // is not affected.
    app_.hotkeys.refuse["KeyB"] = "已被其他程序占用";
    EXPECT_EQ(set_shortcut(app_, "capture", "Alt+B", true).error(), "该快捷键无法启用，可能已被其他应用占用：已被其他程序占用");
    EXPECT_EQ(held(), std::vector<std::string>{"control+alt+KeyA"});

    // Makes the write to the settings table fail with a known text, at a point where the new
    // combination has already been grabbed.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON app_settings BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
    EXPECT_EQ(set_shortcut(app_, "capture", "Alt+C", true).error(), "快捷键未保存：read-only");
    EXPECT_EQ(held(), std::vector<std::string>{"control+alt+KeyA"}) << "the new grab undone, the old one back";
    // The reported binding has to stay as it was too, or the settings would show a shortcut that
    // is not the one held.
    EXPECT_EQ(of("capture").shortcut, "Control+Alt+A");

    // The trigger is still in place, yet the release error is the one reported, so the old
    // combination is released before the save is tried.
    app_.hotkeys.refuse_release["KeyA"] = "busy";
    EXPECT_EQ(set_shortcut(app_, "capture", "Alt+D", true).error(), "原快捷键暂时无法释放：busy");
    EXPECT_EQ(held(), std::vector<std::string>{"control+alt+KeyA"});
}

// init itself goes through without the service. The reason is then kept in the bindings, in the
// disabled ones as well, and returned by each call that needs the keys.
TEST_F(Shortcuts, AServiceThatCannotStartIsNamedInEveryBinding) {
    app_.hotkeys.start_failure = "no display";
    init(app_);
    EXPECT_EQ(of("capture").error, "快捷键服务暂不可用：no display");
    EXPECT_EQ(of("launcher").error, "快捷键服务暂不可用：no display");
    EXPECT_EQ(set_shortcut(app_, "launcher", "Alt+L", true).error(), "快捷键服务暂不可用：no display");
    EXPECT_EQ(shortcut_recording(app_, "settings", true).error(), "快捷键服务暂不可用：no display");
}

TEST_F(Shortcuts, RecordingReleasesEverythingUntilItsOwnerEndsIt) {
    init(app_);
    ASSERT_TRUE(shortcut_recording(app_, "a", true));
    EXPECT_TRUE(held().empty());
    EXPECT_EQ(shortcut_recording(app_, "b", true).error(), "另一窗口正在录入快捷键");
    // The owner cannot start a second recording either; it has to end the first one before.
    EXPECT_EQ(shortcut_recording(app_, "a", true).error(), "另一窗口正在录入快捷键");
    EXPECT_EQ(set_shortcut(app_, "launcher", "Alt+L", true).error(), "请先结束快捷键录入");
    ASSERT_TRUE(shortcut_recording(app_, "b", false)) << "not the owner: nothing changes";
    EXPECT_TRUE(held().empty());
    // The call succeeds even though the number does not fit the running recording, so a late
    // time-out cannot end a newer recording.
    EXPECT_TRUE(resume(app_, std::nullopt, 99)) << "another recording's time-out: nothing changes";
    EXPECT_TRUE(held().empty());

    // Ending the recording must bring the grabs back and announce it with exactly one change
    // event.
    app_.clear_events();
    ASSERT_TRUE(shortcut_recording(app_, "a", false));
    EXPECT_EQ(held(), std::vector<std::string>{"control+alt+KeyA"});
    EXPECT_EQ(app_.events_named(CHANGED_EVENT).size(), 1u);
}

TEST_F(Shortcuts, TheOwnersWindowClosingEndsTheRecording) {
    init(app_);
    ASSERT_TRUE(shortcut_recording(app_, "settings", true));
    // Another window's end comes first, to show that the label is compared and not just the event
    // received.
    app_.emit(shell::WINDOW_DESTROYED_EVENT, shell::Json{{"label", "other"}});
    // Work started by the event must be finished before held() is read, or the check could pass
    // simply by being too early.
    app_.wait_idle();
    EXPECT_TRUE(held().empty());
    app_.emit(shell::WINDOW_DESTROYED_EVENT, shell::Json{{"label", "settings"}});
    app_.wait_idle();
    EXPECT_EQ(held(), std::vector<std::string>{"control+alt+KeyA"});
}

TEST_F(Shortcuts, APressStartsTheFirstMatchingActionOnlyWhenPressed) {
    init(app_);
    ASSERT_TRUE(set_shortcut(app_, "widgets", "Alt+W", true));
    auto alt_w = parse("Alt+W").value();
    // The second argument says whether the key went down; false is the release that follows a
    // press.
    app_.hotkeys.press(alt_w, false);
    settle();
    EXPECT_TRUE(app_.messages.empty()) << "a release does nothing";

    // With no component window the toggle has nothing to do and succeeds;
    // a capture that cannot read the screen fails, and its failure is shown.
    test_support::fail_captures(app_);
    // The count of one afterwards belongs to the capture alone, because the widgets combination
    // was only released and never pressed.
    app_.hotkeys.press(parse("Control+Alt+A").value());
    settle();
    ASSERT_EQ(app_.messages.size(), 1u);
    EXPECT_EQ(app_.messages[0].title, "Nimbrett待办 · 截图");
    EXPECT_EQ(app_.messages[0].message, "截图超时，请重试。");

    // While a recording runs, presses are dropped.
    ASSERT_TRUE(shortcut_recording(app_, "settings", true));
    app_.hotkeys.press(parse("Control+Alt+A").value());
    settle();
    EXPECT_EQ(app_.messages.size(), 1u);
}

// A new note that cannot be made: the shell hears that the note it holds
// keys for will not come, and the failure is shown under the note's name.
TEST_F(Shortcuts, ANewNoteThatCannotBeMadeGivesTheKeysBackAndSaysSo) {
    init(app_);
    ASSERT_TRUE(set_shortcut(app_, "new-note", "Control+Alt+N", true));
    // Makes the fake app refuse new windows, so the action fails after it has announced the coming
    // window.
    app_.create_window_error = "no window today";
    app_.hotkeys.press(parse("Control+Alt+N").value());
    settle();
    // Both the requests and their order matter: "failed" has to follow "asked", and no third entry
    // may appear.
    EXPECT_EQ(app_.window_requests(),
              (std::vector<shell::WindowRequest>{shell::WindowRequest::asked, shell::WindowRequest::failed}));
    ASSERT_EQ(app_.messages.size(), 1u);
    EXPECT_EQ(app_.messages[0].title, "Nimbrett待办 · 笔记");
}

// The desktop's shortcut command, as the running instance receives it from
// a second start: the action of an enabled and accepted binding runs, as a
// press would start it, and nothing else does.
TEST_F(Shortcuts, AShortcutCommandRunsItsActionOnlyWhileItsBindingIsAccepted) {
    init(app_);
    // A capture that fails shows a dialog, which serves as the visible sign that the action ran.
    test_support::fail_captures(app_);
    const std::vector<std::string> capture = {"/opt/quorvan_fesk", "--shortcut=capture"};
    struct Case {
        std::vector<std::string> args;
        bool handled;
        std::size_t dialogs; // the capture's failure, once it ran
    };
    // The handled result says that the arguments held a shortcut command, not that something ran:
    // a disabled launcher and an unknown name both give true with no dialog. The messages are not
    // cleared between rows, so the row that adds one has to stay last.
    for (const Case& c : {Case{{"/opt/quorvan_fesk"}, false, 0}, Case{{"/opt/quorvan_fesk", "--from-autostart"}, false, 0},
                          Case{{"/opt/quorvan_fesk", "--shortcut=launcher"}, true, 0}, // switched off
                          Case{{"/opt/quorvan_fesk", "--shortcut=nothing"}, true, 0}, Case{capture, true, 1}}) {
        EXPECT_EQ(on_command_line(app_, c.args), c.handled) << c.args.back();
        settle();
        EXPECT_EQ(app_.messages.size(), c.dialogs) << c.args.back();
    }
    EXPECT_EQ(app_.messages[0].message, "截图超时，请重试。");

    ASSERT_TRUE(shortcut_recording(app_, "settings", true));
    EXPECT_TRUE(on_command_line(app_, capture));
    settle();
    EXPECT_EQ(app_.messages.size(), 1u) << "dropped while a window records";
    // Ends the recording first, because set_shortcut is refused while one is running.
    ASSERT_TRUE(shortcut_recording(app_, "settings", false));

    ASSERT_TRUE(set_shortcut(app_, "capture", "Control+Alt+A", false));
    EXPECT_TRUE(on_command_line(app_, capture));
    settle();
    EXPECT_EQ(app_.messages.size(), 1u) << "dropped once switched off";
}

} // namespace
