// The decisions of the process start: exit requests, second launches and the
// launcher-preview flag.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/run.h"
#include "data/data.h"
#include "data/drafts.h"
#include "storage/storage.h"
#include "support/env_var.h"
#include "support/fake_app.h"

namespace {

using shell::RunEvent;
using test_support::EnvVar;
using test_support::FakeApp;

void set_installing(FakeApp& app, bool on) { storage::update_installing(app) = on; }

TEST(RunEvents, AnExitRequestWithoutACodeIsHeldBackAndBecomesTheQuitFlow) {
    struct Case {
        const char* name;
        RunEvent::Kind kind;
        std::optional<int> code;
        bool installing;
        bool prevented;
        std::vector<int> exits;
    };
    const Case cases[] = {
        {"unasked request", RunEvent::Kind::exit_requested, std::nullopt, false, true, {0}},
        {"unasked request while an update installs", RunEvent::Kind::exit_requested, std::nullopt, true, true, {}},
        {"request with code 0", RunEvent::Kind::exit_requested, 0, false, false, {}},
        {"request with a code while installing", RunEvent::Kind::exit_requested, 3, true, false, {}},
        {"ready", RunEvent::Kind::ready, std::nullopt, false, false, {}},
        {"final exit", RunEvent::Kind::exit, std::nullopt, false, false, {}},
    };
    for (const Case& c : cases) {
        FakeApp app;
        set_installing(app, c.installing);
        bool prevented = false;
        RunEvent event = c.kind == RunEvent::Kind::exit_requested ? RunEvent::exit_requested(c.code, &prevented)
                         : c.kind == RunEvent::Kind::ready        ? RunEvent::ready()
                                                                  : RunEvent::exit();
        run::on_run_event(app, event);
        EXPECT_EQ(prevented, c.prevented) << c.name;
        EXPECT_EQ(app.exit_codes, c.exits) << c.name;
    }
}

TEST(SecondInstance, ShowsMainUnlessInstallingOrStartedAtLogin) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool installing;
        bool shown;
    };
    const Case cases[] = {
        {"plain second launch", {"quorvan_fesk"}, false, true},
        {"from autostart", {"quorvan_fesk", "--from-autostart"}, false, false},
        {"from autostart among others", {"quorvan_fesk", "-a", "--from-autostart", "b"}, false, false},
        {"a longer argument", {"quorvan_fesk", "--from-autostart=yes"}, false, true},
        {"other letter case", {"quorvan_fesk", "--From-Autostart"}, false, true},
        {"with a trailing blank", {"quorvan_fesk", "--from-autostart "}, false, true},
        {"while an update installs", {"quorvan_fesk"}, true, false},
        {"a desktop shortcut's command", {"quorvan_fesk", "--shortcut=new-note"}, false, false},
    };
    for (const Case& c : cases) {
        FakeApp app;
        auto main = app.add_window("main");
        main->visible = false;
        set_installing(app, c.installing);
        run::on_second_instance(app, c.args, "/somewhere");
        app.drain_main();
        EXPECT_EQ(main->visible, c.shown) << c.name;
        EXPECT_FALSE(main->focused) << c.name;
        EXPECT_EQ(main->calls, c.shown ? std::vector<std::string>{"show"} : std::vector<std::string>{}) << c.name;
    }
}

TEST(SecondInstance, WithoutMainOrWithAFailingShowNothingHappens) {
    FakeApp app;
    run::on_second_instance(app, {"quorvan_fesk"}, "/");
    EXPECT_EQ(app.drain_main(), 1u);
    auto main = app.add_window("main");
    main->fail_with = "窗口不可用";
    run::on_second_instance(app, {"quorvan_fesk"}, "/");
    app.drain_main();
    EXPECT_EQ(main->calls, std::vector<std::string>{"show"});
    EXPECT_TRUE(app.events().empty());
}

TEST(LauncherPreview, NeedsTheTestDataVariableWithAValue) {
    const std::vector<std::string> with = {"quorvan_fesk", "--launcher-preview"};
    const std::vector<std::string> without = {"quorvan_fesk", "--launcher-preview=1"};
    {
        EnvVar env("QUOR_VAN_TEST_DATA_DIR", "/tmp/x");
        EXPECT_TRUE(run::launcher_preview(with));
        EXPECT_FALSE(run::launcher_preview(without));
    }
    {
        EnvVar env("QUOR_VAN_TEST_DATA_DIR", "");
        EXPECT_FALSE(run::launcher_preview(with));
    }
    {
        EnvVar env("QUOR_VAN_TEST_DATA_DIR", nullptr);
        EXPECT_FALSE(run::launcher_preview(with));
    }
}

} // namespace

namespace {

// The pages asked to save before the exit, with the ticket they were given.
std::vector<std::pair<std::string, std::string>> save_requests(const FakeApp& app) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : app.events())
        if (e.event == "app-exit-save") out.emplace_back(e.target, e.payload.get<std::string>());
    return out;
}

bool exit_held(FakeApp& app, bool restart = false) {
    bool prevented = false;
    run::on_run_event(app, RunEvent::exit_requested(0, &prevented, false, restart));
    return prevented;
}

} // namespace

TEST(RunEvents, TheExitWaitsUntilEveryWidgetPageHasSaved) {
    FakeApp app;
    app.add_window("note-a");
    app.add_window("todo-b");
    app.add_window("note-list");
    EXPECT_TRUE(exit_held(app));
    auto asked = save_requests(app);
    ASSERT_EQ(asked.size(), 2u) << "only the widgets are asked";
    const std::string ticket = asked[0].second;
    EXPECT_EQ(asked[1].second, ticket);
    EXPECT_TRUE(exit_held(app)) << "a second request while the pages save changes nothing";
    EXPECT_EQ(save_requests(app).size(), 2u);

    app.emit("app-exit-saved", shell::Json{{"ticket", ticket}, {"label", "note-a"}});
    app.emit("app-exit-saved", shell::Json{{"ticket", "an older one"}, {"label", "todo-b"}});
    app.drain_main();
    EXPECT_TRUE(app.exit_codes.empty());
    app.emit("app-exit-saved", shell::Json{{"ticket", ticket}, {"label", "todo-b"}});
    app.drain_main();
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
    EXPECT_FALSE(exit_held(app)) << "the exit asked for once the pages have saved goes through";
}

TEST(RunEvents, APageThatNeverAnswersHoldsTheExitOnlyUntilTheBoundAndARestartStaysOne) {
    FakeApp app;
    app.add_window("note-a");
    EXPECT_TRUE(exit_held(app, true));
    app.advance_clock(std::chrono::milliseconds(5999));
    app.drain_main();
    EXPECT_EQ(app.restarts, 0);
    app.advance_clock(std::chrono::milliseconds(1));
    app.drain_main();
    EXPECT_EQ(app.restarts, 1);
    EXPECT_TRUE(app.exit_codes.empty());
}

// What a page could not store is kept as a draft: the page's early word
// counts when it never answers again, its final answer replaces it, what it
// told while typing counts for a page that cannot answer, nothing the store
// already holds is kept, and only a quit the user asked for opens a dialog
// before it goes.
TEST(RunEvents, TextNoPageCouldStoreIsKeptAsADraftAndAUserQuitSaysSo) {
    struct Case {
        const char* name;
        bool from_signal;
        const char* typed;   // told while typing; none: nothing told
        const char* partial; // the early answer's draft; none: no early answer
        const char* final;   // the final answer's draft, "" for none; none: never answered
        const char* kept;    // the draft kept; none: no draft
        bool dialog;
    } cases[] = {
        {"the save failed, Ctrl+Q", false, nullptr, nullptr, "typed", "typed", true},
        {"the save failed, SIGTERM", true, nullptr, nullptr, "typed", "typed", false},
        {"the save outlasted the bound", false, nullptr, "typed", nullptr, "typed", true},
        {"the save succeeded after all", false, nullptr, "typed", "", nullptr, false},
        {"the page reloaded empty", true, "typed", nullptr, "", "typed", false},
        {"told, then stored", false, "stored body", nullptr, "", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        FakeApp app(dir.path());
        ASSERT_TRUE(storage::initialize(app));
        std::string note;
        {
            auto db = storage::open_current_database(app);
            ASSERT_TRUE(db);
            note = data::create_note_record(*db)->id;
            ASSERT_TRUE(db->exec("UPDATE components SET body = 'stored body' WHERE id = '" + note + "'"));
        }
        const std::string label = "note-" + note;
        auto drafts = [&](const char* text) {
            shell::Json out = shell::Json::array();
            if (*text) out.push_back({{"kind", "note"}, {"id", note}, {"text", text}});
            return out;
        };
        app.add_window(label);
        run::on_run_event(app, RunEvent::ready());
        if (c.typed) app.emit("app-unsaved-text", shell::Json{{"label", label}, {"drafts", drafts(c.typed)}});
        if (c.from_signal) {
            bool prevented = false;
            run::on_run_event(app, RunEvent::exit_requested(std::nullopt, &prevented, true));
            EXPECT_TRUE(prevented);
            app.drain_main();
            // The quit flow's own exit request, which the shell hands back
            // as the event below.
            app.exit_codes.clear();
        }
        ASSERT_TRUE(exit_held(app));
        const std::string ticket = save_requests(app).at(0).second;
        if (c.partial)
            app.emit("app-exit-saved",
                     shell::Json{{"ticket", ticket}, {"label", label}, {"partial", true}, {"drafts", drafts(c.partial)}});
        if (c.final) app.emit("app-exit-saved", shell::Json{{"ticket", ticket}, {"label", label}, {"drafts", drafts(c.final)}});
        app.advance_clock(std::chrono::milliseconds(6000));
        app.drain_main();
        EXPECT_EQ(app.exit_codes, std::vector<int>{0});
        auto kept = data::kept_exit_drafts(dir.path());
        ASSERT_TRUE(kept) << kept.error();
        std::vector<data::ExitDraft> wanted;
        if (c.kept) wanted.push_back({"note", note, c.kept});
        EXPECT_EQ(*kept, wanted);
        ASSERT_EQ(app.messages.size(), c.dialog ? 1u : 0u);
        if (c.dialog) {
            EXPECT_NE(app.messages[0].message.find(std::string(data::EXIT_DRAFTS_FILE_NAME)), std::string::npos)
                << app.messages[0].message;
        }
    }
}
