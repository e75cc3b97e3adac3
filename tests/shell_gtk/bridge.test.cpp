// The bridge between pages and the native side, through the probe program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "shell/gtk/windows/gtk_shell.h"
#include "support/fake_app.h"
#include "support/ui_thread_pings.h"
#include "child.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

// A script that reports `expr` (a promise) back through the `report` command,
// tagged, as {tag, ok, value}.
std::string report_promise(const std::string& tag, const std::string& expr) {
    // The expression runs inside a `then` callback, so one that throws at once is reported as a
    // rejection like a promise that fails later. `undefined` is turned into null because JSON
    // drops undefined members, and the tests read `value`. Failure is handled by the second
    // argument of the same `then`, so each run takes just one of the two report calls. The tag is
    // pasted between single quotes and must not hold one itself.
    return "Promise.resolve().then(() => " + expr + ").then(v => window.__QV_SHELL__.invoke('report', {tag: '" + tag +
           "', ok: true, value: v === undefined ? null : v}), e => window.__QV_SHELL__.invoke('report', {tag: '" + tag +
           "', ok: false, value: e}));";
}

// Each test gets a probe process and a data directory of its own. Tests write command lines to the
// probe and read its output forwards: a wait passes over the lines that don't match, so a line
// that may have come earlier than the one just awaited is found only after `rewind()`.
class Probe : public ::testing::Test {
protected:
    // The probe must say `ready` before it is sent commands, and main's page must answer before a
    // test body runs, because the tests start by evaluating scripts in it.
    void SetUp() override {
        probe_ = std::make_unique<Child>(std::vector<std::string>{QV_SHELL_PROBE},
                                         std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir_.path().string()}});
        ASSERT_TRUE(probe_->wait_prefix("ready")) << probe_->error_text();
        wait_page("main");
    }
    // The exit status is checked after every test of the fixture, so a test that destroys windows
    // or kills web processes also proves that the probe still takes commands and ends normally.
    void TearDown() override {
        probe_->send("exit 0");
        EXPECT_EQ(probe_->wait_exit(), 0) << probe_->error_text();
    }

    // Waits until the page of `label` answers through the bridge.
    void wait_page(const std::string& label) {
        // The script is sent again in each round, since one evaluated before the document is there
        // may bring no answer. 100 rounds of 200 ms give a page about 20 seconds. Late answers to
        // earlier rounds can stay in the output; other waits pass over them because they look for
        // their own tags.
        for (int i = 0; i < 100; ++i) {
            probe_->send("eval " + label + " " + report_promise("loaded-" + label, "({root: !!document.getElementById('root'), title: document.title})"));
            if (auto line = probe_->wait_line([&](const std::string& l) { return l.find("loaded-" + label) != std::string::npos; }, 200ms)) {
                loaded_ = report(*line);
                return;
            }
        }
        // `FAIL()` returns from this function alone, so the calling test goes on after the failure
        // is recorded.
        FAIL() << "the page of " << label << " never answered: " << probe_->error_text();
    }
    // Parses from the first brace to the end of the line, so whatever words stand before the JSON
    // don't matter. The line must contain a brace: without one, `substr` throws.
    static Json report(const std::string& line) {
        auto json = line.find('{');
        return Json::parse(line.substr(json));
    }
    // Runs `expr` in the page and answers its report.
    Json call(const std::string& label, const std::string& tag, const std::string& expr) {
        // The report is recognised by its tag alone, so a tag should not be used twice in a test,
        // above all where the output is rewound. With no report the failure is recorded and a null
        // Json returned; indexing that gives null again, so comparisons after it fail instead of
        // crashing.
        probe_->send("eval " + label + " " + report_promise(tag, expr));
        auto line = probe_->wait_line([&](const std::string& l) { return l.find("\"tag\":\"" + tag + "\"") != std::string::npos; });
        EXPECT_TRUE(line) << "no report " << tag;
        return line ? report(*line) : Json();
    }
    // Cuts out the second word of a report line. In `report note-1 {...}` the first space is at 6,
    // so the word starts at 7, the next space is at 13, and 13 - 7 = 6 characters give `note-1`.
    std::string window_of(const std::string& line) {
        auto first = line.find(' ') + 1;
        return line.substr(first, line.find(' ', first) - first);
    }

    // Declared before the probe, so it is destroyed after it: the child object is gone before its
    // data directory is.
    test_support::TempDir dir_;
    std::unique_ptr<Child> probe_;
    // The whole report of the page that `wait_page` last waited for, with its `root` and `title`
    // under `value`.
    Json loaded_;
};

TEST_F(Probe, MainIsHiddenUntilSetupAndServesTheDocumentOfThePageTable) {
    // SetUp has already read on to `ready` and beyond, while the setup line was written earlier,
    // so reading starts again from the top.
    probe_->rewind();
    EXPECT_TRUE(probe_->wait_prefix("setup main=yes visible=no"));
    EXPECT_EQ(loaded_["value"]["root"], true);
    EXPECT_EQ(loaded_["value"]["title"], "Nimbrett待办");
}

TEST_F(Probe, CommandRoundTripsAnswerValuesAndFailureTextsUnchanged) {
    // Text that is easily damaged on the way: characters outside ASCII, the line separator U+2028,
    // both kinds of quote and a closing script tag, next to an integer, a fraction, null and a
    // boolean. The dump is pasted into the script as a JavaScript literal, so the value has to
    // survive both directions.
    Json value = {{"text", "二〇二六\u2028年"}, {"list", {1, 2.5, nullptr, true}}, {"quote", "</script>'\""}};
    Json echoed = call("main", "echo", "window.__QV_SHELL__.invoke('echo', {value: " + value.dump() + "})");
    EXPECT_EQ(echoed["ok"], true);
    EXPECT_EQ(echoed["value"], value);

    Json later = call("main", "later", "window.__QV_SHELL__.invoke('later_echo', {value: 42})");
    EXPECT_EQ(later["value"], 42);

    // A failing command rejects the page's promise with the bare message, which `report_promise`
    // turns into `ok` false with the text as `value`. The comparison is exact, so a prefix or
    // wrapper added to the message would show.
    Json failed = call("main", "fail", "window.__QV_SHELL__.invoke('fail', {})");
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["value"], "无法保存待办位置：磁盘已满");

    Json missing = call("main", "missing", "window.__QV_SHELL__.invoke('get_tasks', {})");
    EXPECT_EQ(missing["value"], "找不到命令 get_tasks");
}

// A reply of many MiB reaches the page whole and in order, its text cut
// anywhere in multi-byte characters included, while the main loop goes on
// answering the window manager's pings: handed to WebKit at once, such a
// reply held the loop for ≈60 ms.
TEST_F(Probe, ALongAnswerArrivesWholeWhileTheMainLoopKeepsAnswering) {
    std::string id = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"});
    ASSERT_FALSE(id.empty());
    // The check runs in the page and only a count and an index come back, so the report itself
    // stays short. `findIndex` gives -1 when no element differs from what its position calls for,
    // which covers lost, swapped and damaged entries.
    constexpr int COUNT = 200000; // ≈10 MiB of JSON
    const std::string check =
        "window.__QV_SHELL__.invoke('long_list', {count: " + std::to_string(COUNT) + "}).then(v => {"
        " const wrong = v.findIndex((t, i) => t.id !== 't' + i || t.content !== '任务 ' + i + ' 😀 é');"
        " return {count: v.length, wrong: wrong}; })";
    // `stoul` stops at the first character that is not a digit, so a line end after the window id
    // does no harm.
    test_support::UiThreadPings pings(std::stoul(id));
    pings.start();
    Json got = call("main", "long", check);
    auto trips = pings.stop();
    EXPECT_EQ(got["ok"], true) << got;
    EXPECT_EQ(got["value"], (Json{{"count", COUNT}, {"wrong", -1}}));
    // This guards the index `size() - 2` below, and makes sure that enough pings were measured for
    // the limits to mean something.
    ASSERT_GT(trips.size(), 10u);
    std::sort(trips.begin(), trips.end());
    // One late ping may be the machine's (another process had the core); a
    // reply handed over in one go makes every ping while it lasts late.
    EXPECT_LT(trips[trips.size() - 2], 16.0) << "longest " << trips.back() << " ms of " << trips.size();
    // The one late ping that is let pass has a limit too, set below the ≈60 ms for which a reply
    // handed over at once held the loop.
    EXPECT_LT(trips.back(), 50.0);

    // Short answers stay whole replies, and the next call after the long
    // one is answered as usual.
    EXPECT_EQ(call("main", "after-long", "window.__QV_SHELL__.invoke('long_list', {count: 2})")["value"],
              (Json{{{"id", "t0"}, {"content", "任务 0 😀 é"}}, {{"id", "t1"}, {"content", "任务 1 😀 é"}}}));
}

// Calls the native side cannot run are refused with a text naming the
// command, each with exactly one answer; the page goes on working.
TEST_F(Probe, EveryMalformedCallGetsOneAnswer) {
    // Posting to the message handler directly goes round the checks and the wrapping of `invoke`,
    // so messages can be sent that `invoke` would not build: broken JSON, a number, an object
    // without a token.
    const std::string raw = "window.webkit.messageHandlers.qvShell.postMessage";
    struct Case {
        const char* tag;
        std::string expr;
        Json report;
    };
    // The first three cases go through `invoke`, which rejects, so `ok` is false at the top. The
    // raw calls resolve with a JSON text that carries its own `ok`, so their refusal sits one
    // level deeper, inside an outer `ok` of true. The oversized case sends 65 MiB against the
    // limit of 64.
    const Case cases[] = {
        {"array-args", "window.__QV_SHELL__.invoke('list_todos', [1, 2])",
         {{"ok", false}, {"value", "命令 list_todos 的参数必须是对象，未执行"}}},
        {"lone-surrogate", R"(window.__QV_SHELL__.invoke('echo', {value: 'a\uD800b'}))",
         {{"ok", false}, {"value", "命令 echo 的参数含有无效文本（不成对的代理字符），未执行"}}},
        {"oversized", "window.__QV_SHELL__.invoke('echo', {value: 'x'.repeat(65 * 1024 * 1024)})",
         {{"ok", false}, {"value", "命令 echo 的消息超过 64 MiB，未执行"}}},
        {"undecodable", raw + "('{').then(r => JSON.parse(r))",
         {{"ok", true}, {"value", {{"ok", false}, {"value", "页面发来的命令消息无法解析，未执行"}}}}},
        {"not-text", raw + "(42).then(r => JSON.parse(r))",
         {{"ok", true}, {"value", {{"ok", false}, {"value", "页面发来的命令消息无效，未执行"}}}}},
        {"no-token", raw + R"(('{"cmd":"echo","args":{}}').then(r => JSON.parse(r)))",
         {{"ok", true}, {"value", {{"ok", false}, {"value", "页面发来的命令消息无效，未执行"}}}}},
    };
    for (const Case& c : cases) {
        Json got = call("main", c.tag, c.expr);
        // With the tag gone, the rest must equal the expected report completely, so an extra
        // member would fail as well.
        got.erase("tag");
        EXPECT_EQ(got, c.report) << c.tag;
    }
    // The counterpart of the lone surrogate: ordinary text outside ASCII passes unchanged, and the
    // bridge still answers after all the refusals.
    EXPECT_EQ(call("main", "after", R"(window.__QV_SHELL__.invoke('echo', {value: 'a\u00e9b'}))")["value"], "a\u00e9b");
}

TEST_F(Probe, AnswersAndEventsReachThePageWithTheirKeysInTheOrderSent) {
    // The object is sent as JSON text and its keys are neither sorted nor reverse sorted
    // throughout. `nlohmann::json` sorts object keys, so a reply that had gone through it would
    // come back as `a`, `z`. For the same reason the page reports arrays of key names: the order
    // of an object would be lost when the test parses it.
    Json answered = call("main", "keys", "window.__QV_SHELL__.invoke('ordered', {json: '{\"z\":1,\"a\":{\"y\":2,\"b\":3}}'})"
                                         ".then(v => [Object.keys(v), Object.keys(v.a)])");
    // `Json::array` is needed here. A plain initializer list of pairs that each start with a
    // string would be taken for an object, giving {"z":"a","y":"b"}.
    EXPECT_EQ(answered["value"], Json::array({Json{"z", "a"}, Json{"y", "b"}})) << answered;

    std::string subscribe = "window.__QV_SHELL__.subscribe('order', e => window.__QV_SHELL__.invoke('report', {tag: 'event-keys', keys: Object.keys(e.payload)}))";
    EXPECT_EQ(call("main", "sub-order", subscribe)["ok"], true);
    probe_->send(R"(emit order {"z":1,"m":2,"a":3})");
    auto line = probe_->wait_line([](const std::string& l) { return l.find("event-keys") != std::string::npos; }, 3s);
    ASSERT_TRUE(line);
    // The list keeps the order sent, `z`, `m`, `a`; sorted keys would read `a`, `m`, `z`.
    EXPECT_EQ(report(*line)["keys"], (Json{"z", "m", "a"}));
}

TEST_F(Probe, APageHearsItsOwnWindowMoveAndResize) {
    std::string subscribe =
        "['shell://moved', 'shell://resized'].forEach(n => window.__QV_SHELL__.subscribe(n, "
        "e => window.__QV_SHELL__.invoke('report', {tag: 'geometry', event: n, payload: e.payload})))";
    EXPECT_EQ(call("main", "sub-geometry", subscribe)["ok"], true);
    // Looks at every line again: the event's report may come before the
    // report of the call that caused it, whose wait passes over it.
    auto heard = [&](const std::string& event, const std::function<bool(const Json&)>& accept) {
        probe_->rewind();
        auto line = probe_->wait_line(
            [&](const std::string& l) {
                // The cheap text tests come first, so only lines that are geometry reports for
                // this event are parsed and given to `accept`.
                return l.find("geometry") != std::string::npos && l.find(event) != std::string::npos &&
                       accept(report(l)["payload"]);
            },
            5s);
        return line ? report(*line)["payload"] : Json();
    };

    std::string id = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"});
    capture({"/usr/bin/xdotool", "windowmove", id, "210", "160"});
    Json moved = heard("shell://moved", [](const Json&) { return true; });
    ASSERT_TRUE(moved.is_object()) << "no move heard";
    // Only the kind of the coordinates is checked, since the window manager's frame can put the
    // reported corner somewhere other than the requested one.
    EXPECT_TRUE(moved["x"].is_number_integer() && moved["y"].is_number_integer()) << moved;

    EXPECT_EQ(call("main", "grow",
                   "window.__QV_SHELL__.invoke('plugin:window|set_size', {value: {type: 'Logical', width: 420, height: 330}})")["ok"],
              true);
    // Sizes reported on the way are passed over until one reaches both limits. The starting size
    // of 360 by 420 does not qualify, because its width is below 420.
    Json resized = heard("shell://resized", [](const Json& size) {
        return size.value("width", 0) >= 420 && size.value("height", 0) >= 330;
    });
    ASSERT_TRUE(resized.is_object()) << "no resize heard";
    // The outer size: the content plus whatever frame the window manager adds.
    EXPECT_GE(resized["width"].get<int>(), 420) << resized;
    EXPECT_GE(resized["height"].get<int>(), 330) << resized;
}

TEST_F(Probe, APageHearsWhenThePointerEntersOrLeavesItsWindow) {
    std::string id = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"});
    // xdotool prints one id per line; the commands below need a single id without its line end.
    id = id.substr(0, id.find('\n'));
    capture({"/usr/bin/xdotool", "windowmove", "--sync", id, "300", "200"});
    // The pointer is parked away from the window before the page subscribes, so that the first
    // word it hears is a definite false.
    capture({"/usr/bin/xdotool", "mousemove", "10", "10"});
    Json rect = call("main", "rect",
                     "Promise.all(['outer_position', 'outer_size'].map(c => window.__QV_SHELL__.invoke('plugin:window|' + c,"
                     " {label: 'main'}))).then(([p, s]) => [p.x, p.y, s.width, s.height])")["value"];
    ASSERT_TRUE(rect.is_array()) << rect;
    // The rectangle is asked of the shell instead of being taken from the `windowmove` above, so a
    // frame added by the window manager is counted in.
    int x = rect[0], y = rect[1], width = rect[2], height = rect[3];
    EXPECT_EQ(call("main", "sub-pointer",
                   "window.__QV_SHELL__.subscribe('shell://pointer-inside', e => window.__QV_SHELL__.invoke('report',"
                   " {tag: 'pointer', inside: e.payload}))")["ok"],
              true);
    // The first word may come before the subscription's own answer, which
    // the call above read past: look again from the start.
    probe_->rewind();
    // It doesn't rewind, so each call takes the next pointer report in order. A timeout gives
    // null, which equals neither true nor false and so can't pass for an answer.
    auto heard = [&]() -> Json {
        auto line = probe_->wait_line([](const std::string& l) { return l.find("\"pointer\"") != std::string::npos; }, 3s);
        return line ? report(*line)["inside"] : Json();
    };
    EXPECT_EQ(heard(), false) << "the state when listening starts";
    struct Case {
        const char* name;
        int px, py;
        bool inside;
    };
    // The cases alternate between inside and outside, because a report comes only on a change; two
    // neighbours with the same state would leave the second waiting in vain. Left and top edges
    // belong to the window, right and bottom ones don't: with x = 300 and a width of 360, 300 is
    // inside and 660 outside.
    for (const Case& c : {Case{"inside", x + 10, y + 10, true}, Case{"on the right edge", x + width, y + 10, false},
                          Case{"on the left and top edges", x, y, true}, Case{"on the bottom edge", x + 10, y + height, false}}) {
        capture({"/usr/bin/xdotool", "mousemove", std::to_string(c.px), std::to_string(c.py)});
        EXPECT_EQ(heard(), c.inside) << c.name;
    }
    // From the bottom edge to a point below it the pointer goes from outside to outside, so the
    // wait is expected to run its full 3 seconds without a report.
    capture({"/usr/bin/xdotool", "mousemove", std::to_string(x + 20), std::to_string(y + height + 20)});
    EXPECT_TRUE(heard().is_null()) << "no word while nothing changes";
}

// A page that polls the pointer (the launcher's hit test) reads it and its
// window's place from what the shell pushed, also while the main loop is
// busy, and the pushes follow the pointer and the window.
TEST_F(Probe, APageThatPollsThePointerReadsItAndItsPlaceWithoutAskingTheShell) {
    std::string id = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"});
    id = id.substr(0, id.find('\n'));
    // The start position is fixed with `--sync`, so the later move to 360, 240 is a known distance
    // from a place the window has already reached.
    capture({"/usr/bin/xdotool", "windowmove", "--sync", id, "300", "200"});
    capture({"/usr/bin/xdotool", "mousemove", "500", "400"});
    // The three reads of one hit test, as the page makes them, each timed
    // while the main loop sleeps: an answer from the shell would wait for it.
    const std::string stalled_read =
        "(async () => { const s = window.__QV_SHELL__;"
        "s.invoke('stall', {ms: 800});"
        "await new Promise(r => setTimeout(r, 50));"
        "const timed = await Promise.all(['cursor_position', 'outer_position', 'scale_factor'].map(async c => {"
        "  const start = performance.now(); const value = await s.invoke('plugin:window|' + c, {label: 'main'});"
        "  return [value, performance.now() - start]; }));"
        "return {p: timed[0][0], o: timed[1][0], k: timed[2][0], took: Math.max(...timed.map(t => t[1]))}; })()";
    // Reads until `until` holds of an answer that did not wait.
    auto read_until = [&](const std::string& tag, const std::function<bool(const Json&)>& until) {
        Json last;
        for (int i = 0; i < 15; ++i) {
            // Each attempt stalls the main loop anew for 800 ms and starts reading 50 ms later. A
            // read that had to wait for the shell would take about 750 ms, far above the limit of
            // 300, so a fast answer can only have come from what the page already held. A slow or
            // outdated answer leads to another attempt, up to 15.
            last = call("main", tag, stalled_read)["value"];
            if (last.is_object() && last["took"].get<double>() < 300 && until(last)) return last;
        }
        // `FAIL()` can't be used in a lambda that returns a value, so the failure is recorded
        // without returning and null is handed back.
        ADD_FAILURE() << tag << ": " << last;
        return Json();
    };

    // The first reads ask the shell, which starts pushing.
    Json native = call("main", "native", "Promise.all(['cursor_position', 'outer_position', 'scale_factor'].map("
                                         "c => window.__QV_SHELL__.invoke('plugin:window|' + c, {label: 'main'})))");
    ASSERT_EQ(native["ok"], true) << native;
    Json first = read_until("first", [](const Json&) { return true; });
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["p"], (Json{{"x", 500}, {"y", 400}}));
    // `native` holds the answers in the order they were asked for, so index 1 is the outer
    // position. The pushed copy must agree with what the shell itself said.
    EXPECT_EQ(first["o"], native["value"][1]);
    EXPECT_EQ(first["k"], 1);

    capture({"/usr/bin/xdotool", "mousemove", "520", "430"});
    // The result is not needed: `read_until` records a failure itself when the new position never
    // turns up.
    read_until("moved-pointer", [](const Json& r) { return r["p"] == Json{{"x", 520}, {"y", 430}}; });
    capture({"/usr/bin/xdotool", "windowmove", "--sync", id, "360", "240"});
    // The frame moves with the window by the same distance.
    Json moved = first["o"];
    // Only the distance is compared, 360 - 300 = 60 across and 240 - 200 = 40 down, so a constant
    // offset between frame and content cancels out.
    read_until("moved-window", [&](const Json& r) {
        return r["o"]["x"].get<int>() - moved["x"].get<int>() == 60 && r["o"]["y"].get<int>() - moved["y"].get<int>() == 40;
    });
}

TEST_F(Probe, ShellCommandsPassTheGrantOfTheCallingWindow) {
    // The refusal must carry the name of the command. Other window commands called by the same
    // page below succeed, so the grant is judged command by command.
    Json refused = call("main", "max", "window.__QV_SHELL__.invoke('plugin:window|maximize', {})");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["value"], "Command plugin:window|maximize not allowed by ACL");

    Json size = call("main", "size", "window.__QV_SHELL__.invoke('plugin:window|inner_size', {})");
    EXPECT_EQ(size["value"], (Json{{"width", 360}, {"height", 420}}));
    Json scale = call("main", "scale", "window.__QV_SHELL__.invoke('plugin:window|scale_factor')");
    EXPECT_EQ(scale["value"], 1.0);

    // The page waits 300 ms before it asks for the size, because `set_size` may answer before the
    // window manager has carried out the change.
    Json resized = call("main", "resize",
                        "window.__QV_SHELL__.invoke('plugin:window|set_size', {value: {type: 'Logical', width: 400, height: 300}})"
                        ".then(() => new Promise(r => setTimeout(r, 300))).then(() => window.__QV_SHELL__.invoke('plugin:window|inner_size'))");
    EXPECT_EQ(resized["value"], (Json{{"width", 400}, {"height", 300}}));

    std::string id = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"});
    // main must not have the focus yet, or the wait below would succeed without `set_focus` having
    // done anything.
    EXPECT_NE(capture({"/usr/bin/xdotool", "getwindowfocus"}), id);
    EXPECT_EQ(call("main", "focus", "window.__QV_SHELL__.invoke('plugin:window|set_focus')")["ok"], true);
    std::string focused;
    // The focus changes some time after the call has answered, so it is polled for about 2
    // seconds. Neither output is trimmed, so both sides of the comparison have the same form.
    for (int i = 0; i < 20 && focused != id; ++i) {
        std::this_thread::sleep_for(100ms);
        focused = capture({"/usr/bin/xdotool", "getwindowfocus"});
    }
    EXPECT_EQ(focused, id);
    EXPECT_EQ(call("main", "focused", "window.__QV_SHELL__.invoke('plugin:window|is_focused')")["value"], true);

    capture({"/usr/bin/xdotool", "mousemove", "123", "45"});
    Json cursor = call("main", "cursor", "window.__QV_SHELL__.invoke('plugin:window|cursor_position')");
    EXPECT_EQ(cursor["value"], (Json{{"x", 123}, {"y", 45}}));

    // Out-of-range geometry is clamped, not wrapped around.
    Json huge = call("main", "huge", "window.__QV_SHELL__.invoke('plugin:window|set_position', {value: {type: 'Physical', x: 1e300, y: -1e300}})");
    EXPECT_EQ(huge["ok"], true) << huge;

    // The required argument is left out. The error must name it, so that a page's author can see
    // what is missing.
    Json bad = call("main", "bad", "window.__QV_SHELL__.invoke('plugin:window|set_title', {})");
    EXPECT_EQ(bad["ok"], false);
    EXPECT_NE(bad["value"].get<std::string>().find("value"), std::string::npos) << bad;

    // The second window is opened after the checks on main, and its page must be loaded before it
    // can make calls of its own.
    probe_->send("open todo-abc index.html?componentId=abc&new=0");
    ASSERT_TRUE(probe_->wait_prefix("opened todo-abc"));
    wait_page("todo-abc");
    Json all = call("todo-abc", "all", "window.__QV_SHELL__.invoke('plugin:window|get_all_windows')");
    // The labels are compared as a list, so their order counts as well: main first, then the
    // window opened later.
    EXPECT_EQ(all["value"], (Json{"main", "todo-abc"}));
    // A shell command naming another window is judged by the caller's grant.
    Json other = call("todo-abc", "other", "window.__QV_SHELL__.invoke('plugin:window|outer_size', {label: 'main'})");
    EXPECT_EQ(other["ok"], true) << other;
}

TEST_F(Probe, EventsReachOneWindowOrEveryWindowAndNativeListeners) {
    // A second page has to be loaded and subscribed before the first event is sent, as the test
    // tells delivery to one window from delivery to both.
    probe_->send("open note-1 index.html?componentId=1&new=0");
    ASSERT_TRUE(probe_->wait_prefix("opened note-1"));
    wait_page("note-1");
    std::string subscribe = "window.__QV_SHELL__.subscribe('ping', e => window.__QV_SHELL__.invoke('report', {tag: 'got', payload: e.payload}))";
    EXPECT_EQ(call("main", "sub-main", subscribe)["ok"], true);
    EXPECT_EQ(call("note-1", "sub-note", subscribe)["ok"], true);

    // The label is matched with a space on either side, so the report is tied to the window that
    // sent it and not merely to some page that heard the event.
    auto got = [&](const std::string& label) {
        return probe_->wait_line([&](const std::string& l) { return l.starts_with("report " + label + " ") && l.find("\"got\"") != std::string::npos; }, 3s);
    };

    // The string holds a quote and a bracket that would end a script literal if the payload were
    // pasted in unescaped. It must arrive as plain data, character for character.
    probe_->send(R"(emit ping {"n":1,"s":"\"');alert(1)//"})");
    auto to_main = got("main");
    ASSERT_TRUE(to_main);
    EXPECT_EQ(report(*to_main)["payload"], (Json{{"n", 1}, {"s", "\"');alert(1)//"}}));
    // The two pages report in no fixed order, so the report of note-1 may already have been passed
    // over while waiting for that of main.
    probe_->rewind();
    EXPECT_TRUE(got("note-1"));

    // The first report of this payload must come from note-1, and no second one may follow within
    // 500 ms; together these show that main did not get it.
    probe_->send(R"(emit_to note-1 ping {"n":2})");
    auto only = probe_->wait_line([&](const std::string& l) { return l.find("\"n\":2") != std::string::npos; }, 3s);
    ASSERT_TRUE(only);
    EXPECT_EQ(window_of(*only), "note-1");
    EXPECT_FALSE(probe_->wait_line([&](const std::string& l) { return l.find("\"n\":2") != std::string::npos; }, 500ms));

    // A page's event reaches the other pages and the native listeners.
    EXPECT_EQ(call("note-1", "emit", "window.__QV_SHELL__.invoke('plugin:event|emit', {event: 'ping', payload: {n: 3}})")["ok"], true);
    // The other page may report the event before the `emit` call has its own answer, and `call`
    // would then have read past that report.
    probe_->rewind();
    auto from_page = probe_->wait_line([&](const std::string& l) { return l.starts_with("report main ") && l.find("\"n\":3") != std::string::npos; }, 3s);
    EXPECT_TRUE(from_page);
    EXPECT_EQ(call("note-1", "native", "window.__QV_SHELL__.invoke('plugin:event|emit', {event: 'page-said', payload: 'hi'})")["ok"], true);
    probe_->rewind();
    EXPECT_TRUE(probe_->wait_prefix("native page-said \"hi\"", 3s));
    // The shell's own close request is not a page's to send.
    Json spoof = call("note-1", "spoof", "window.__QV_SHELL__.invoke('plugin:event|emit', {event: 'shell://close-requested'})");
    EXPECT_EQ(spoof["ok"], false);
}

TEST_F(Probe, ACloseRequestThatThePageRefusesKeepsTheWindow) {
    // Subscribing to the close request is what keeps the window: the page is asked and, as its
    // listener does nothing but report, the window stays.
    EXPECT_EQ(call("main", "close-sub", "window.__QV_SHELL__.subscribe('shell://close-requested', () => window.__QV_SHELL__.invoke('report', {tag: 'close-asked'}))")["ok"], true);
    probe_->send("close main");
    ASSERT_TRUE(probe_->wait_line([](const std::string& l) { return l.find("close-asked") != std::string::npos; }));
    probe_->send("windows");
    EXPECT_EQ(probe_->wait_prefix("windows"), "windows main");
    // The page's own destroy call ends it; nobody is left to hear the answer.
    probe_->send("eval main window.__QV_SHELL__.invoke('plugin:window|destroy')");
    for (int i = 0; i < 50; ++i) {
        probe_->send("windows");
        // The bare word means that no label is left. The probe itself lives on without a window,
        // as the polling here and the exit in TearDown both need it to answer.
        if (probe_->wait_prefix("windows") == "windows") return;
        std::this_thread::sleep_for(100ms);
    }
    FAIL() << "main was not destroyed";
}

// The id of the first visible window titled exactly `title`, waiting for it.
std::string wait_window_titled(const std::string& title) {
    // xdotool reads the title as a regular expression, so characters that are special there would
    // need escaping. After about 10 seconds without a match the result is empty, and callers must
    // check that before they use it as an id.
    for (int i = 0; i < 100; ++i) {
        std::string out = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        if (!out.empty()) return out.substr(0, out.find('\n'));
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

TEST_F(Probe, ACommandMayDestroyTheWindowWhosePageCalledIt) {
    probe_->send("open note-2 index.html?componentId=2&new=0");
    ASSERT_TRUE(probe_->wait_prefix("opened note-2"));
    wait_page("note-2");
    // No report is asked for, since the page that would send it goes away with its window while
    // the command is running.
    probe_->send("eval note-2 window.__QV_SHELL__.invoke('destroy_me')");
    for (int i = 0; i < 50; ++i) {
        probe_->send("windows");
        if (probe_->wait_prefix("windows") == "windows main") break;
        std::this_thread::sleep_for(100ms);
    }
    // The loop also ends when it runs out of attempts, so the list is asked for once more and
    // checked on a fresh answer.
    probe_->send("windows");
    EXPECT_EQ(probe_->wait_prefix("windows"), "windows main");
    EXPECT_EQ(call("main", "alive", "window.__QV_SHELL__.invoke('echo', {value: 1})")["value"], 1);
    // The notice was written when the window went, before the lines read since. As the first such
    // notice in the whole output must name note-2, main can't have been destroyed ahead of it.
    probe_->rewind();
    EXPECT_EQ(probe_->wait_prefix("native destroyed"), R"(native destroyed {"label":"note-2"} gone)");
}

TEST_F(Probe, DialogCallsAnswerWhenTheDialogIsDismissed) {
    // Sent without `call`, which would wait for the answer here, while the answer comes only after
    // the test has pressed a key in the dialog.
    probe_->send("eval main " + report_promise("message", "window.__QV_SHELL__.invoke('plugin:dialog|message', {title: '更新后的数据检查未通过', message: '数据库无法打开', kind: 'error'})"));
    std::string dialog = wait_window_titled("更新后的数据检查未通过");
    ASSERT_FALSE(dialog.empty());
    // While the dialog is open the promise must stay unsettled; an early answer would let a page
    // go on before the user had read the message.
    EXPECT_FALSE(probe_->wait_line([](const std::string& l) { return l.find("\"message\"") != std::string::npos; }, 300ms));
    // The window is activated with `--sync` first, so that the key goes to the dialog and not to
    // whatever had the focus.
    capture({"/usr/bin/xdotool", "windowactivate", "--sync", dialog, "key", "Return"});
    auto answered = probe_->wait_line([](const std::string& l) { return l.find("\"message\"") != std::string::npos; }, 5s);
    ASSERT_TRUE(answered);
    EXPECT_EQ(report(*answered)["ok"], true);
    EXPECT_EQ(report(*answered)["value"], true);

    // A confirmation answers false unless OK was chosen.
    for (auto [key, chosen] : {std::pair{"Escape", false}, std::pair{"Return", true}}) {
        // Each round has its own tag, so the answer of the first confirmation can't be taken for
        // that of the second.
        std::string tag = std::string("confirm-") + key;
        probe_->send("eval main " + report_promise(tag, "window.__QV_SHELL__.invoke('plugin:dialog|message', {title: '永久删除笔记？', message: '“读书”将被永久删除，且无法恢复。', kind: 'warning', buttons: 'okCancel'})"));
        std::string confirmation = wait_window_titled("永久删除笔记？");
        ASSERT_FALSE(confirmation.empty());
        capture({"/usr/bin/xdotool", "windowactivate", "--sync", confirmation, "key", key});
        auto confirmed = probe_->wait_line([&](const std::string& l) { return l.find("\"" + tag + "\"") != std::string::npos; }, 5s);
        ASSERT_TRUE(confirmed) << key;
        EXPECT_EQ(report(*confirmed)["value"], chosen) << key;
    }

    probe_->send("eval main " + report_promise("open", "window.__QV_SHELL__.invoke('plugin:dialog|open', {title: '选择图片', filters: [{name: '图片', extensions: ['png']}]})"));
    std::string chooser = wait_window_titled("选择图片");
    ASSERT_FALSE(chooser.empty());
    capture({"/usr/bin/xdotool", "windowactivate", "--sync", chooser, "key", "Escape"});
    auto cancelled = probe_->wait_line([](const std::string& l) { return l.find("\"open\"") != std::string::npos; }, 5s);
    ASSERT_TRUE(cancelled);
    // Cancelling the chooser is not an error: the call answers with null instead of a path.
    // `report_promise` also maps `undefined` to null, so the two can't be told apart here.
    EXPECT_EQ(report(*cancelled)["value"], nullptr);
}

TEST_F(Probe, ManagementWindowsGetNoBridge) {
    probe_->send("open vael-management-home index.html");
    ASSERT_TRUE(probe_->wait_prefix("opened vael-management-home"));
    // The same polling that finds every other page loaded (wait_page).
    for (int i = 0; i < 15; ++i) {
        // Silence is the expected result, so every round waits its full 200 ms, about 3 seconds in
        // all. In the same rounds a page with the bridge would have answered.
        probe_->send("eval vael-management-home " + report_promise("management", "document.title"));
        EXPECT_FALSE(probe_->wait_line([](const std::string& l) { return l.find("management") != std::string::npos; }, 200ms));
    }
}

TEST_F(Probe, APageNeverLeavesItsOrigin) {
    // The report comes from a timer in the page that tried to leave. Had the navigation gone
    // through, the old document and its timer would be gone and no report would come, so both the
    // arrival of the line and the address in it count.
    probe_->send("eval main location.href = 'http://127.0.0.1:9/elsewhere'; setTimeout(() => window.__QV_SHELL__.invoke('report', {tag: 'stayed', href: location.href}), 700);");
    auto stayed = probe_->wait_line([](const std::string& l) { return l.find("stayed") != std::string::npos; }, 5s);
    ASSERT_TRUE(stayed);
    EXPECT_TRUE(report(*stayed)["href"].get<std::string>().starts_with("fesk://localhost/"));
}

// "X,Y" of a window's top-left corner, as xdotool reports it.
std::string window_position(const std::string& id) {
    // With `--shell` the output has one KEY=value per line, and `stoi` stops at the end of the
    // line. Lines `X=210` and `Y=160` give "210,160". The id must name an existing window, since
    // the lookup expects both keys to be present.
    std::string out = capture({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id});
    auto value = [&](const std::string& key) {
        auto at = out.find(key + "=");
        return std::stoi(out.substr(at + key.size() + 1));
    };
    return std::to_string(value("X")) + "," + std::to_string(value("Y"));
}

// Disabled: on the probe's bare window the window manager's move no longer
// starts under openbox (it did one run in three before). The move is covered
// in the real application by
// WidgetPages.AWidgetDroppedTenPixelsFromASiblingEndsTouchingItWhereItIsStored.
TEST_F(Probe, DISABLED_APressOnADragRegionMovesTheWindowWithThePointer) {
    // Reported back, so the regions are in place before the press.
    ASSERT_EQ(call("main", "regions", "document.querySelectorAll('*').forEach(e => e.setAttribute('data-drag-region', ''))")["ok"],
              true);
    std::string id = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"});
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    std::string before = window_position(id);
    // `stoi` stops at the comma, so the whole string can be passed for x; y is read from behind
    // the comma.
    int x = std::stoi(before), y = std::stoi(before.substr(before.find(',') + 1));
    auto xdotool = [](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        capture(args);
        std::this_thread::sleep_for(200ms);
    };
    xdotool({"mousemove", std::to_string(x + 50), std::to_string(y + 50)});
    xdotool({"mousedown", "1"});
    // The window manager's move starts once the page's request has come
    // through; from then on it follows the pointer from the press.
    std::this_thread::sleep_for(800ms);
    xdotool({"mousemove", std::to_string(x + 150), std::to_string(y + 120)});
    xdotool({"mousemove", std::to_string(x + 250), std::to_string(y + 220)});
    xdotool({"mouseup", "1"});
    // The press was at +50, +50 and the release at +250, +220, so the window should have travelled
    // by 200 and 170.
    EXPECT_EQ(window_position(id), std::to_string(x + 200) + "," + std::to_string(y + 170));
}

TEST_F(Probe, IgnoringCursorEventsLetsClicksPassThrough) {
    std::string id = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"});
    id = id.substr(0, id.find('\n'));
    std::string at = window_position(id);
    int x = std::stoi(at) + 100, y = std::stoi(at.substr(at.find(',') + 1)) + 100;
    // The listener is installed before the clicks are turned off, and the `call` that follows goes
    // to the same page.
    probe_->send("eval main window.addEventListener('mousedown', () => window.__QV_SHELL__.invoke('report', {tag: 'clicked'}))");
    auto click = [&](std::chrono::milliseconds wait) {
        capture({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        return probe_->wait_line([](const std::string& l) { return l.find("clicked") != std::string::npos; }, wait);
    };
    EXPECT_EQ(call("main", "ignore", "window.__QV_SHELL__.invoke('plugin:window|set_ignore_cursor_events', {value: true})")["ok"], true);
    // No click may arrive while events are ignored. On its own this would also hold if the
    // listener had failed; the same click arriving after the flag is cleared rules that out.
    EXPECT_FALSE(click(1s));
    EXPECT_EQ(call("main", "heed", "window.__QV_SHELL__.invoke('plugin:window|set_ignore_cursor_events', {value: false})")["ok"], true);
    EXPECT_TRUE(click(5s));
}

TEST_F(Probe, WindowsShareOneWebProcessAndAWindowWhoseProcessEndedIsReloaded) {
    probe_->send("open todo-list index.html?view=todo-list");
    ASSERT_TRUE(probe_->wait_prefix("opened todo-list"));
    wait_page("todo-list");
    auto pids = web_processes(probe_->pid());
    // Two windows are open and loaded, yet the probe has one web process, so killing it takes both
    // pages down at once.
    ASSERT_EQ(pids.size(), 1u);

    ::kill(pids.front(), SIGKILL);
    // Gives the shell time to notice the end of the process before the pages are polled again.
    std::this_thread::sleep_for(300ms);
    wait_page("main");
    wait_page("todo-list");
    // Both pages are back and again share one process, instead of each having got its own on
    // reloading.
    EXPECT_EQ(web_processes(probe_->pid()).size(), 1u);
}

TEST_F(Probe, AFullWebProcessLeavesTheNextPagesToAnotherWhoseEndReloadsOnlyItsOwn) {
    // main and the first windows fill one process; the last window starts a second.
    auto with_main = web_processes(probe_->pid());
    ASSERT_EQ(with_main.size(), 1u);
    std::vector<std::string> labels;
    // There are as many labels as pages fit in one process. Since main takes one of the places,
    // all labels but the last fit beside it, and the last one is one too many.
    for (int i = 1; i <= shell::gtk::PAGES_PER_WEB_PROCESS; ++i) labels.push_back("todo-" + std::to_string(i));
    auto open = [&](const std::string& label) {
        probe_->send("open " + label + " index.html?view=todo-list");
        return probe_->wait_prefix("opened " + label).has_value();
    };
    const std::vector<std::string> filling(labels.begin(), labels.end() - 1);
    for (auto& label : filling) ASSERT_TRUE(open(label)) << label;
    for (auto& label : filling) wait_page(label);
    // The lists of process ids are compared, not just their lengths, so the process must be the
    // very one main started in.
    ASSERT_EQ(web_processes(probe_->pid()), with_main) << "main's process did not take the first windows: " << probe_->error_text();
    ASSERT_TRUE(open(labels.back()));
    wait_page(labels.back());
    auto first = web_processes(probe_->pid());
    ASSERT_EQ(first.size(), 2u);
    for (auto& label : labels) EXPECT_EQ(call(label, "mark-" + label, "(window.__mark = 1)")["value"], 1);

    // The process the last window started holds only it. The probe says
    // which windows lost their process.
    std::erase(first, with_main.front());
    ::kill(first.front(), SIGKILL);
    std::this_thread::sleep_for(300ms);
    wait_page(labels.back());
    EXPECT_EQ(call(labels.back(), "after-last", "window.__mark ?? 0")["value"], 0) << "its page was loaded again";
    EXPECT_EQ(call("main", "after-main", "window.__mark ?? 0")["value"], 0) << "main was never marked";
    EXPECT_EQ(call(labels.front(), "after-first", "window.__mark ?? 0")["value"], 1)
        << "the other process's pages lived on: " << probe_->error_text();
    // The reloaded page got a new process of its own, so there are two again.
    EXPECT_EQ(web_processes(probe_->pid()).size(), 2u);
}

// A page hands https addresses to the desktop's browser, here a recorder
// registered as the user's https handler; nothing else leaves.
class Opener : public Probe {
protected:
    // Takes the place of the base SetUp and does not call it: the handler files must exist and the
    // environment must point to them before the probe starts.
    void SetUp() override {
        auto home = dir_.path() / "xdg";
        std::filesystem::create_directories(home / "data" / "applications");
        std::filesystem::create_directories(home / "config");
        // It first notes what it inherited of the settings made for the web processes.
        write(home / "record.sh", "#!/bin/sh\necho \"${JSC_thresholdForJITSoon-unset} "
                                  "${WEBKIT_SKIA_CPU_PAINTING_THREADS-unset} ${GLIBC_TUNABLES-unset}\" > '" +
                                      (dir_.path() / "inherited.txt").string() + "'\nprintf '%s\\n' \"$1\" >> '" +
                                      opened().string() + "'\n");
        // The desktop entry runs the script directly, so it needs the right to be executed.
        std::filesystem::permissions(home / "record.sh", std::filesystem::perms::owner_all);
        write(home / "data" / "applications" / "recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (home / "record.sh").string() +
                  " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
        write(home / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n");
        // The probe gets a `GLIBC_TUNABLES` value as if the user had set it, so the test can see
        // whether the browser is given that value back and not one made for the web processes.
        probe_ = std::make_unique<Child>(std::vector<std::string>{QV_SHELL_PROBE},
                                         std::map<std::string, std::string>{
                                             {"QUOR_VAN_TEST_DATA_DIR", dir_.path().string()},
                                             {"XDG_DATA_HOME", (home / "data").string()},
                                             {"XDG_CONFIG_HOME", (home / "config").string()},
                                             {"GLIBC_TUNABLES", "glibc.malloc.arena_max=4"},
                                         });
        ASSERT_TRUE(probe_->wait_prefix("ready")) << probe_->error_text();
        wait_page("main");
    }
    // The stream is a temporary that is flushed and closed at the end of the statement, so the
    // file is complete when the next step uses it.
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    std::filesystem::path opened() const { return dir_.path() / "opened.txt"; }
    // Polls because the browser is started on its own and writes later than the call answers. It
    // returns as soon as there is text, and an empty string when the time is up.
    std::string opened_text(std::chrono::milliseconds wait) const {
        for (auto end = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < end;) {
            std::ifstream in(opened());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!text.empty()) return text;
            std::this_thread::sleep_for(50ms);
        }
        return "";
    }
    // Dumping the address as JSON puts quotes round it and escapes it, so any test address is a
    // valid literal in the script.
    Json open_url(const std::string& tag, const std::string& url) {
        return call("main", tag, "window.__QV_SHELL__.invoke('plugin:opener|open_url', {url: " + Json(url).dump() + "})");
    }
};

TEST_F(Opener, OnlyHttpsAddressesWithAHostReachTheBrowserAsOneArgument) {
    // Each address breaks one rule: another scheme, a local file, a user name, an empty host, no
    // address at all. All are refused with the same text.
    for (const auto& [tag, url] : std::vector<std::pair<std::string, std::string>>{
             {"http", "http://example.invalid/a"},
             {"file", "file:///etc/passwd"},
             {"user", "https://user@example.invalid/"},
             {"nohost", "https:///path"},
             {"garbage", "not a url"},
         }) {
        Json refused = open_url(tag, url);
        EXPECT_EQ(refused["ok"], false) << url;
        EXPECT_EQ(refused["value"], "只能打开 https 网页链接") << url;
    }
    // The query and the end of the address hold characters that a shell would act on, so it would
    // not arrive unchanged if it passed through a command line on the way.
    std::string notice = "https://www.gov.cn/zhengce/content/202511/content_7047090.htm?x=1;$(id)";
    Json opened = open_url("https", notice);
    EXPECT_EQ(opened["ok"], true) << opened;
    // The recorder appends a line per start and writes just its first argument. An exact match
    // therefore shows that the address came as one argument, and that none of the refused ones had
    // started the browser by then.
    EXPECT_EQ(opened_text(5s), notice + "\n");
    // The browser runs with the user's environment, not the web processes'.
    std::ifstream inherited(dir_.path() / "inherited.txt");
    std::string line;
    std::getline(inherited, line);
    // The script prints the word `unset` for a variable that does not exist. The first two were
    // not set by the test and must not leak out of the shell; the third must have the value the
    // probe was started with.
    EXPECT_EQ(line, "unset unset glibc.malloc.arena_max=4");
}

TEST(ProbeSetup, AFailingSetupEndsWithStatus101) {
    test_support::TempDir dir;
    // The probe is started by hand because the Probe fixture waits for `ready`, which must not
    // come here.
    Child probe({QV_SHELL_PROBE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}, {"PROBE_FAIL_SETUP", "托盘创建失败"}});
    // The exit is awaited before the error text is read, so the message has been written by then.
    EXPECT_EQ(probe.wait_exit(), 101);
    EXPECT_NE(probe.error_text().find("Failed to setup app: 托盘创建失败\n"), std::string::npos) << probe.error_text();
    EXPECT_FALSE(probe.wait_prefix("ready", 100ms));
}

} // namespace
