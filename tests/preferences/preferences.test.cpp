// The three preferences and the transient-surface relay.
#include <thread>

#include "preferences/preferences.h"
#include "storage/store_test.h"

namespace {

using store_test::StoreTest;
using preferences::Preferences;

// Rows are planted by SQL here, past set_preference, so the tests can also put in values that its
// true or false would not produce.
class PreferencesTest : public StoreTest {
protected:
    void SetUp() override { (void)open(); }
    // Both arguments are pasted into the statement unescaped, so neither may contain a single
    // quote. OR REPLACE lets a loop store the same key again and again.
    void store(const std::string& key, const std::string& value) {
        exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('" + key + "', '" + value + "')");
    }
};

TEST_F(PreferencesTest, FreshDatabaseReadsFalseApartFromTheSeed) {
    // The braces follow the field order skip_close_confirmation, onboarding_complete,
    // launcher_hidden, so the row stored below turns the second one true.
    EXPECT_EQ(preferences::get_preferences(app_), (Preferences{false, false, false}));
    store("onboarding_complete", "1");
    EXPECT_EQ(preferences::get_preferences(app_), (Preferences{false, true, false}));
}

TEST_F(PreferencesTest, TrueOnlyForTheStoredTextOne) {
    // The stored text is compared as it stands: it is not trimmed, so " 1" and "1 " read false,
    // and not parsed as a number, so "01" does too.
    for (const auto& [stored, expected] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"0", false}, {"true", false}, {" 1", false}, {"1 ", false}, {"", false}, {"01", false}}) {
        store("skip_close_confirmation", stored);
        EXPECT_EQ(preferences::get_preferences(app_)->skip_close_confirmation, expected) << '"' << stored << '"';
    }
}

TEST_F(PreferencesTest, SetStoresOneOrZeroAndAnnouncesWhatIsStored) {
    auto set = preferences::set_preference(app_, "launcher_hidden", true);
    ASSERT_TRUE(set) << set.error();
    // The setter answers with all three preferences as they stand after the write, not only the
    // one it changed.
    EXPECT_EQ(*set, (Preferences{false, false, true}));
    EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'launcher_hidden'"), "1");
    ASSERT_TRUE(preferences::set_preference(app_, "launcher_hidden", false));
    EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key = 'launcher_hidden'"), "0");
    // The second call overwrites the first call's row; a plain insert would leave two rows or fail
    // on the key.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings WHERE key = 'launcher_hidden'"), "1");

    auto events = app_.events_named("preferences-changed");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].target, "");
    // The event carries the whole set in camelCase, while the keys in the table are snake_case.
    EXPECT_EQ(events[0].payload, nlohmann::json::parse(
                                     R"({"skipCloseConfirmation":false,"onboardingComplete":false,"launcherHidden":true})"));
    EXPECT_EQ(events[1].payload["launcherHidden"], false);
}

TEST_F(PreferencesTest, UnknownKeysStoreNothing) {
    // This key belongs to another setting in the same table, so a key that merely names a row must
    // still be refused.
    exec("UPDATE app_settings SET value = '1' WHERE key = 'component_borders_visible'");
    // The snapshot includes updated_at, so a write that left the value at '1' would still show if
    // it moved the timestamp.
    std::string before = scalar("SELECT GROUP_CONCAT(key || '=' || value || '@' || updated_at) FROM app_settings");
    // Keys match exactly: a capital letter, a trailing space or an empty key is refused like a
    // foreign one.
    for (const char* key : {"Launcher_hidden", "component_borders_visible", "shortcuts", "", "launcher_hidden "}) {
        auto refused = preferences::set_preference(app_, key, true);
        ASSERT_FALSE(refused) << key;
        EXPECT_EQ(refused.error(), "未知设置") << key;
    }
    EXPECT_EQ(scalar("SELECT GROUP_CONCAT(key || '=' || value || '@' || updated_at) FROM app_settings"), before);
    EXPECT_TRUE(app_.events_named("preferences-changed").empty());

    // Checked before the database: it answers even while an update installs.
    storage::update_installing(app_).store(true);
    EXPECT_EQ(preferences::set_preference(app_, "x", true).error(), "未知设置");
    // A known key passes the key check and then meets the installing flag. Reading is refused with
    // the same text, so callers must expect an error from the getter too.
    EXPECT_EQ(preferences::set_preference(app_, "launcher_hidden", true).error(),
              "正在安装更新，数据暂时只读，请稍候。");
    EXPECT_EQ(preferences::get_preferences(app_).error(), "正在安装更新，数据暂时只读，请稍候。");
}

TEST_F(PreferencesTest, FailureTexts) {
    // The trigger aborts the insert while reads go on working, which singles out the write. Its
    // message comes back behind the setter's own prefix.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON app_settings BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(preferences::set_preference(app_, "launcher_hidden", true).error(), "设置未保存：refused");
    // Without the table the read fails as well, and the getter hands back SQLite's message with no
    // prefix.
    exec("DROP TABLE app_settings");
    EXPECT_EQ(preferences::get_preferences(app_).error(), "no such table: app_settings") << "the engine's text alone";
    // The event follows a successful store, so a failed one must leave other windows untold.
    EXPECT_TRUE(app_.events_named("preferences-changed").empty());
}

TEST(TransientSurface, OwnerIsLimitedTo200Bytes) {
    test_support::FakeApp app;
    // The limit is inclusive: 200 bytes pass and 201 are refused.
    std::string exactly(200, 'a');
    ASSERT_TRUE(preferences::claim_transient_surface(app, exactly));
    auto refused = preferences::claim_transient_surface(app, exactly + "b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "菜单标识无效");
    // 67 three-byte characters are 201 bytes.
    std::string chinese;
    for (int i = 0; i < 67; ++i) chinese += "菜";
    EXPECT_EQ(preferences::claim_transient_surface(app, chinese).error(), "菜单标识无效");

    // Three claims were made and two refused; only the accepted one is announced, with the bare
    // owner string as its payload.
    auto events = app.events_named("transient-surface-opened");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "");
    EXPECT_EQ(events[0].payload, exactly);
}

TEST(TransientSurface, ScriptCarriesTheOwnerThroughTheSerializer) {
    const std::string prefix = "window.dispatchEvent(new CustomEvent('quorvan-transient-opened',{detail:";
    const std::string suffix = "}));";
    // Each owner holds something that a hand-quoted script string could get wrong: quotes,
    // backslashes, a closing tag, line separators, control characters or Chinese text.
    for (const std::string& owner :
         {std::string("a:b"), std::string("it's \"quoted\""), std::string("back\\slash\\"), std::string("</script><script>alert(1)"),
          std::string("line\u2028sep\u2029para"), std::string("new\nline\ttab"), std::string("控件:菜单")}) {
        std::string script = preferences::transient_surface_script(owner);
        ASSERT_TRUE(script.starts_with(prefix)) << script;
        ASSERT_TRUE(script.ends_with(suffix)) << script;
        // What stands between the fixed prefix and suffix is the serialized owner. Parsing it as
        // JSON must give the owner back unchanged, which shows that the escaping loses nothing.
        std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
        EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), owner) << literal;
        for (unsigned char c : literal) EXPECT_LT(c, 0x80) << "U+2028 and the rest go escaped: " << literal;
        // A raw newline would end a JavaScript string literal early, so it has to appear as a
        // backslash and an n.
        EXPECT_EQ(literal.find('\n'), std::string::npos);
    }
}

} // namespace

namespace {

TEST(TransientSurface, ManagementPagesHearOfClaimsFromAnyThread) {
    test_support::FakeApp app;
    // The two management windows take the script and "main" does not; the labels are what tells
    // them apart here.
    auto home = app.add_window("vael-management-home");
    auto main_window = app.add_window("main");
    auto review = app.add_window("vael-management-review");
    const std::string owner = "site:it's \"x\"</script>\u2028";

    ASSERT_TRUE(preferences::claim_transient_surface(app, owner));
    // A claim made on the main thread runs the scripts before it returns, so no drain_main is
    // needed before this check.
    EXPECT_EQ(home->scripts, std::vector<std::string>{preferences::transient_surface_script(owner)});
    EXPECT_EQ(review->scripts, home->scripts);
    EXPECT_TRUE(main_window->scripts.empty()) << "shell pages get the native event instead";

    // The local server claims from its request threads: the window work hops
    // to the main thread.
    std::thread request([&] { ASSERT_TRUE(preferences::claim_transient_surface(app, "panel:2")); });
    // Joining first makes the next check certain: the claim has finished, yet the script count is
    // still 1 because its window work is waiting in the main queue until drain_main runs it.
    request.join();
    EXPECT_EQ(home->scripts.size(), 1u);
    app.drain_main();
    ASSERT_EQ(home->scripts.size(), 2u);
    EXPECT_EQ(home->scripts[1], preferences::transient_surface_script("panel:2"));
    EXPECT_EQ(app.events_named("transient-surface-opened").size(), 2u);
}

} // namespace
