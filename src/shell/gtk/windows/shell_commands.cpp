/*
 * Answers the commands that a page sends by name. run_shell_command looks the name up in a table
 * and hands the matching handler a Call, which reads the JSON arguments, finds the window meant
 * and turns results into answers. A missing or mistyped argument throws, which ends the handler
 * and becomes a rejection; a window operation that fails returns its error as a value, and
 * answer() passes that on. Closing, dragging and dialogs answer after the handler has returned, so
 * they take a copy of the responder with them.
 */
#include "shell/gtk/windows/shell_commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>

#include "shell/gtk/menus/dialogs.h"
#include "shell/gtk/windows/bridge.h"
#include "shell/gtk/windows/gtk_shell.h"
#include "shell/gtk/windows/opener.h"
#include "shell/gtk/windows/shell_window.h"
#include "support/error_text.h"

namespace shell::gtk {

namespace {

using Json = nlohmann::json;

// A page argument that cannot be read; the text names key and command.
struct BadArgument : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Holds references alone and lives on the stack of run_shell_command. Work that runs later must
// copy what it needs, such as the responder, and not capture the Call.
struct Call {
    GtkShell& shell;
    ShellWindow& caller;
    Invoke& invoke;

    // Being noreturn, it lets readers such as required() and physical() end on this call without
    // returning a value.
    [[noreturn]] void bad(std::string_view key, std::string_view reason) const {
        throw BadArgument("命令 " + invoke.command + " 的参数 " + std::string(key) + " 无效：" + std::string(reason));
    }
    // A JSON null counts as absent, so {"title": null} reads the same as {}. The pointer leads
    // into invoke.args and holds as long as those stay unchanged.
    const Json* find(std::string_view key) const {
        auto it = invoke.args.find(key);
        return it == invoke.args.end() || it->is_null() ? nullptr : &*it;
    }
    const Json& required(std::string_view key) const {
        if (const Json* v = find(key)) return *v;
        bad(key, "缺少该参数");
    }
    std::string text(std::string_view key) const {
        const Json& v = required(key);
        if (!v.is_string()) bad(key, "应为文本");
        return v.get<std::string>();
    }
    // Absence alone gives nullopt; a value of another type is still an error, so "title": 5 is
    // rejected and does not fall back to the default.
    std::optional<std::string> optional_text(std::string_view key) const {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) bad(key, "应为文本");
        return v->get<std::string>();
    }
    bool flag(std::string_view key) const {
        const Json& v = required(key);
        if (!v.is_boolean()) bad(key, "应为布尔值");
        return v.get<bool>();
    }
    bool optional_flag(std::string_view key) const {
        const Json* v = find(key);
        if (!v) return false;
        if (!v->is_boolean()) bad(key, "应为布尔值");
        return v->get<bool>();
    }
    // Takes integers that the JSON library holds as unsigned, as its parser does for 7. Both -1
    // and 7.0 are refused, so no sign or fraction is lost in the conversion.
    std::uint64_t id(std::string_view key) const {
        const Json& v = required(key);
        if (!v.is_number_unsigned()) bad(key, "应为非负整数");
        return v.get<std::uint64_t>();
    }
    // Reads a field inside an argument; `outer` is the argument that the error text names. Unlike
    // find(), a null field does not count as left out here: it is not a number and is refused.
    double number(const Json& object, std::string_view outer, std::string_view key) const {
        auto it = object.find(key);
        if (it == object.end() || !it->is_number()) bad(outer, "字段 " + std::string(key) + " 应为数字");
        return it->get<double>();
    }
    // The comparison is exact: "physical" in lower case is refused. There is no default unit,
    // because the same numbers mean different places at a scale other than 1.
    bool physical(const Json& object, std::string_view outer) const {
        auto it = object.find("type");
        if (it == object.end() || !it->is_string()) bad(outer, "字段 type 应为 \"Physical\" 或 \"Logical\"");
        if (*it == "Physical") return true;
        if (*it == "Logical") return false;
        bad(outer, "字段 type 应为 \"Physical\" 或 \"Logical\"");
    }
    // The unit travels with the numbers and nothing is converted here: {"type": "Logical", "x":
    // 10, "y": 20.5} gives Position{false, 10, 20.5}.
    Position position(std::string_view key) const {
        const Json& v = required(key);
        if (!v.is_object()) bad(key, "应为对象");
        return Position{physical(v, key), number(v, key, "x"), number(v, key, "y")};
    }
    // The range is not checked here: a negative or fractional width goes on to the window as it
    // came.
    std::optional<Size> optional_size(std::string_view key) const {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_object()) bad(key, "应为对象");
        return Size{physical(*v, key), number(*v, key, "width"), number(*v, key, "height")};
    }
    Size size(std::string_view key) const {
        // Called for its exception: once the argument is known to be there, optional_size() either
        // throws or holds a value, so the dereference below cannot meet an empty optional.
        required(key);
        return *optional_size(key);
    }

    // An event a page sends: the shell's own events ("shell:…") are not
    // the pages' to send.
    std::string page_event() const {
        std::string event = text("event");
        if (!valid_event_name(event) || event.starts_with("shell:")) bad("event", "事件名无效");
        return event;
    }

    // The window a window command works on: the one named by `label`, or the
    // caller's own. The grant is the caller's either way.
    Window& target() const {
        // The reference does not keep the window alive, so use it within the handler. An operation
        // that may end the window goes through later(), which holds a shared_ptr.
        auto label = optional_text("label");
        if (!label || *label == caller.label()) return caller;
        auto window = shell.find_window(*label);
        if (!window) throw std::runtime_error("找不到窗口 " + *label);
        return *window;
    }

    // Runs `operation` on the target window once the current message has
    // been handled, then answers.
    void later(Result (Window::*operation)()) const {
        // The caller's own label is looked up too, unlike in target(), because a shared_ptr is
        // needed and not just a reference.
        auto label = optional_text("label").value_or(caller.label());
        std::shared_ptr<Window> window = shell.find_window(label);
        if (!window) throw std::runtime_error("找不到窗口 " + label);
        // The captured shared_ptr keeps the window object alive until the operation has returned,
        // even if the shell drops its own hold on it meanwhile. By then the Call is gone, hence
        // the copied responder.
        shell.post_to_main([window, operation, responder = invoke.responder] {
            auto result = ((*window).*operation)();
            if (result) responder.resolve(nullptr);
            else responder.reject(result.error());
        });
    }

    void answer(const Result& result) const {
        if (result) invoke.responder.resolve(nullptr);
        else invoke.responder.reject(result.error());
    }
    // For operations that return a value; to_json runs on success only, so it need not deal with a
    // missing one.
    template <class T, class F> void answer(const std::expected<T, std::string>& result, F&& to_json) const {
        if (result) invoke.responder.resolve(to_json(*result));
        else invoke.responder.reject(result.error());
    }
};

// Whether the left button is down, the window manager's grab of the pointer
// during a move notwithstanding (the server's state, not an event of ours).
bool left_button_held() {
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the button counts as up, so a waiting answer goes out at once.
    if (!display) return false;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkModifierType buttons{};
    gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &buttons);
    // Modifiers and other buttons share this mask, so the one bit is tested: left button with
    // Shift is 256 + 1 = 257, and 257 & 256 is not zero.
    return buttons & GDK_BUTTON1_MASK;
}

// Answers once the button that drives a window manager's move is up: the
// page then knows that the move has ended, and that a place it sets is no
// longer overridden by the manager, which ignores a client's moves while it
// moves the window itself. A button held past two minutes answers as well.
void answer_after_release(const Responder& responder) {
    if (!left_button_held()) return responder.resolve(nullptr);
    struct Wait {
        Responder responder;
        std::chrono::steady_clock::time_point until;
    };
    // Looks every 16 ms from the main loop, at most about 7500 times in the two minutes. The
    // steady clock keeps the deadline in place when the system time is changed. GLib calls the
    // last function when the source is removed, and that frees the Wait.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 16,
        [](gpointer data) -> gboolean {
            auto* wait = static_cast<Wait*>(data);
            if (left_button_held() && std::chrono::steady_clock::now() < wait->until) return G_SOURCE_CONTINUE;
            wait->responder.resolve(nullptr);
            return G_SOURCE_REMOVE;
        },
        new Wait{responder, std::chrono::steady_clock::now() + std::chrono::minutes(2)},
        [](gpointer data) { delete static_cast<Wait*>(data); });
}

// These objects carry no "type", so a page must add "Physical" before it can hand one back to
// set_position or set_size.
Json position_json(const PhysicalPosition& p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(const PhysicalSize& s) { return Json{{"width", s.width}, {"height", s.height}}; }

FileDialog read_file_dialog(const Call& c, FileDialog::Mode mode) {
    FileDialog d;
    d.mode = mode;
    d.title = c.optional_text("title").value_or("");
    // When saving, neither key is read, so even a mistyped one goes unnoticed.
    if (mode == FileDialog::Mode::open) {
        d.directory = c.optional_flag("directory");
        d.multiple = c.optional_flag("multiple");
    }
    if (auto path = c.optional_text("defaultPath")) d.default_path = *path;
    if (const Json* filters = c.find("filters")) {
        if (!filters->is_array()) c.bad("filters", "应为数组");
        for (const Json& f : *filters) {
            // These checks must come before the lookups below: operator[] on a const JSON object
            // requires that the key exists.
            if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
                !f["extensions"].is_array())
                c.bad("filters", "每项应为含 name 与 extensions 的对象");
            // {"name": "Images", "extensions": ["png", "jpg"]} becomes one filter with two
            // extensions. An empty list is accepted and gives a filter without extensions.
            FileFilter filter{f["name"].get<std::string>(), {}};
            for (const Json& e : f["extensions"]) {
                if (!e.is_string()) c.bad("filters", "扩展名应为文本");
                filter.extensions.push_back(e.get<std::string>());
            }
            d.filters.push_back(std::move(filter));
        }
    }
    return d;
}

using Handler = void (*)(const Call&);

// Built on the first call and kept from then on. Handlers are plain function pointers, so their
// lambdas cannot capture and get everything through the Call. Of two entries with the same name
// the map would keep the first without a word.
const std::map<std::string, Handler, std::less<>>& handlers() {
    static const std::map<std::string, Handler, std::less<>> table = {
        // --- events ---
        {"plugin:event|listen",
         [](const Call& c) {
             // Reads the name with text() and not page_event(): a page may listen to the shell's
             // own events though it may not send them.
             std::string event = c.text("event");
             if (!valid_event_name(event)) c.bad("event", "事件名无效");
             auto id = c.id("handler");
             c.caller.add_listener(event, id);
             // The page chose this id itself; it gets it back as the answer and names the listener
             // with it as `eventId` in unlisten.
             c.invoke.responder.resolve(id);
         }},
        {"plugin:event|unlisten",
         [](const Call& c) {
             c.caller.remove_listener(c.text("event"), c.id("eventId"));
             c.invoke.responder.resolve(nullptr);
         }},
        {"plugin:event|emit",
         [](const Call& c) {
             std::string event = c.page_event();
             const Json* payload = c.find("payload");
             // The window is told before the event goes out. This happens for a plain emit alone;
             // the same event sent through emit_to does not reach page_drawn().
             if (event == PAGE_DRAWN_EVENT) c.caller.page_drawn();
             // A payload left out is sent as null.
             c.shell.emit(event, payload ? *payload : Json());
             c.invoke.responder.resolve(nullptr);
         }},
        {"plugin:event|emit_to",
         [](const Call& c) {
             std::string target = c.text("target");
             std::string event = c.page_event();
             const Json* payload = c.find("payload");
             c.shell.emit_to(target, event, payload ? *payload : Json());
             c.invoke.responder.resolve(nullptr);
         }},
        // --- windows ---
        // The calling page's own window may go away with these: the webview is
        // not destroyed inside its own message handler but right after it.
        {"plugin:window|close", [](const Call& c) { c.later(&Window::close); }},
        {"plugin:window|destroy", [](const Call& c) { c.later(&Window::destroy); }},
        {"plugin:window|hide", [](const Call& c) { c.answer(c.target().hide()); }},
        {"plugin:window|show", [](const Call& c) { c.answer(c.target().show()); }},
        {"plugin:window|set_focus", [](const Call& c) { c.answer(c.target().set_focus()); }},
        {"plugin:window|set_title", [](const Call& c) { c.answer(c.target().set_title(c.text("value"))); }},
        {"plugin:window|set_resizable", [](const Call& c) { c.answer(c.target().set_resizable(c.flag("value"))); }},
        // With `except` (rectangles {x, y, width, height} in logical pixels),
        // those still take the pointer.
        {"plugin:window|set_ignore_cursor_events",
         [](const Call& c) {
             // A missing or null `except` makes the flag apply to the window as a whole. An empty
             // array is different: it goes on to set_input_region() with no rectangles.
             const Json* except = c.find("except");
             if (!except) return c.answer(c.target().set_ignore_cursor_events(c.flag("value")));
             if (!except->is_array()) c.bad("except", "应为矩形数组");
             std::vector<cairo_rectangle_int_t> rects;
             for (const Json& r : *except) {
                 if (!r.is_object()) c.bad("except", "应为矩形数组");
                 // Cairo's rectangle holds integers, so each number is rounded to the nearest,
                 // halves away from zero: 10.6 becomes 11 and 2.5 becomes 3. A width of -3.4
                 // rounds to -3 and is then raised to 0, while x and y may stay negative.
                 auto whole = [&](std::string_view key) { return static_cast<int>(std::lround(c.number(r, "except", key))); };
                 rects.push_back({whole("x"), whole("y"), std::max(0, whole("width")), std::max(0, whole("height"))});
             }
             // target() gives the general Window, but the input region belongs to ShellWindow.
             auto* window = dynamic_cast<ShellWindow*>(&c.target());
             if (!window) throw std::runtime_error("找不到窗口");
             c.answer(window->set_input_region(c.flag("value"), std::move(rects)));
         }},
        {"plugin:window|set_position", [](const Call& c) { c.answer(c.target().set_position(c.position("value"))); }},
        {"plugin:window|set_size", [](const Call& c) { c.answer(c.target().set_size(c.size("value"))); }},
        {"plugin:window|set_min_size", [](const Call& c) { c.answer(c.target().set_min_size(c.optional_size("value"))); }},
        {"plugin:window|start_dragging",
         [](const Call& c) {
             // A move that did not start is answered with its error at once; otherwise the page
             // hears at the end of the move, not at its start.
             if (auto started = c.target().start_dragging(); !started) return c.answer(started);
             auto* window = dynamic_cast<ShellWindow*>(&c.target());
             // One side must answer, not both: when answer_when_dropped() returns true the window
             // has taken over the responder, and otherwise the button is polled.
             if (!window || !window->answer_when_dropped(c.invoke.responder)) answer_after_release(c.invoke.responder);
         }},
        {"plugin:window|internal_toggle_maximize", [](const Call& c) { c.answer(c.target().toggle_maximize()); }},
        {"plugin:window|scale_factor", [](const Call& c) { c.answer(c.target().scale_factor(), [](double s) { return Json(s); }); }},
        {"plugin:window|outer_position", [](const Call& c) { c.answer(c.target().outer_position(), position_json); }},
        {"plugin:window|inner_position", [](const Call& c) { c.answer(c.target().inner_position(), position_json); }},
        {"plugin:window|outer_size", [](const Call& c) { c.answer(c.target().outer_size(), size_json); }},
        {"plugin:window|inner_size", [](const Call& c) { c.answer(c.target().inner_size(), size_json); }},
        {"plugin:window|title", [](const Call& c) { c.answer(c.target().title(), [](const std::string& t) { return Json(t); }); }},
        {"plugin:window|is_visible", [](const Call& c) { c.answer(c.target().is_visible(), [](bool b) { return Json(b); }); }},
        {"plugin:window|is_focused", [](const Call& c) { c.answer(c.target().is_focused(), [](bool b) { return Json(b); }); }},
        {"plugin:window|cursor_position", [](const Call& c) { c.answer(c.shell.cursor_position(), position_json); }},
        {"plugin:window|get_all_windows",
         [](const Call& c) {
             Json labels = Json::array();
             for (auto& w : c.shell.windows()) labels.push_back(w->label());
             c.invoke.responder.resolve(std::move(labels));
         }},
        // --- links: the desktop's browser, https only ---
        {"plugin:opener|open_url", [](const Call& c) { c.answer(open_https_outside(c.text("url"))); }},
        // --- dialogs: answered when dismissed ---
        {"plugin:dialog|message",
         [](const Call& c) {
             MessageDialog d;
             d.message = c.text("message");
             d.title = c.optional_text("title").value_or("");
             d.ok_label = c.optional_text("okLabel").value_or("");
             d.cancel_label = c.optional_text("cancelLabel").value_or("");
             // "info" leaves d.kind at its default, and any word but these three is refused. The
             // checks here and on `buttons` come before the dialog is shown, so a bad argument
             // leaves none on the screen.
             auto kind = c.optional_text("kind").value_or("info");
             if (kind == "warning") d.kind = MessageKind::warning;
             else if (kind == "error") d.kind = MessageKind::error;
             else if (kind != "info") c.bad("kind", "应为 \"info\"、\"warning\" 或 \"error\"");
             auto buttons = c.optional_text("buttons").value_or("ok");
             if (buttons == "okCancel") d.cancel_button = true;
             else if (buttons != "ok") c.bad("buttons", "应为 \"ok\" 或 \"okCancel\"");
             // Answers whether OK was chosen (false for Cancel, Escape or closing).
             show_message(c.caller.gtk_window(), d, [responder = c.invoke.responder](bool ok) { responder.resolve(ok); });
         }},
        {"plugin:dialog|open",
         [](const Call& c) {
             FileDialog d = read_file_dialog(c, FileDialog::Mode::open);
             // Copied out because the callback may run after this handler and its `d` are gone.
             bool multiple = d.multiple;
             show_file_dialog(c.caller.gtk_window(), d, [responder = c.invoke.responder, multiple](auto paths) {
                 // An empty list means that nothing was chosen and answers null. Otherwise the
                 // shape follows the request, not the count: one file answers "/tmp/a.txt" without
                 // `multiple` and ["/tmp/a.txt"] with it.
                 if (paths.empty()) return responder.resolve(nullptr);
                 if (!multiple) return responder.resolve(paths.front().string());
                 Json list = Json::array();
                 for (auto& p : paths) list.push_back(p.string());
                 responder.resolve(std::move(list));
             });
         }},
        {"plugin:dialog|save",
         [](const Call& c) {
             FileDialog d = read_file_dialog(c, FileDialog::Mode::save);
             show_file_dialog(c.caller.gtk_window(), d, [responder = c.invoke.responder](auto paths) {
                 if (paths.empty()) return responder.resolve(nullptr);
                 responder.resolve(paths.front().string());
             });
         }},
    };
    return table;
}

} // namespace

// False means that the name is not in the table: the invoke is then neither changed nor answered
// and is still the caller's to deal with. True means that the command was taken up here, also when
// it failed.
bool run_shell_command(GtkShell& shell, ShellWindow& caller, Invoke&& invoke) {
    auto it = handlers().find(invoke.command);
    if (it == handlers().end()) return false;
    Call call{shell, caller, invoke};
    try {
        // The catch covers the handler's own run, with its argument errors and unknown windows.
        // What a timer, a posted task or a dialog callback does later is outside it.
        it->second(call);
    } catch (const std::exception& e) {
        invoke.responder.reject(support::own_text_or(e, "命令 " + invoke.command + " 执行失败"));
    }
    return true;
}

} // namespace shell::gtk
