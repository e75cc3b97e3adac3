// What a shell window and its page say to each other: the page's calls and
// their replies, the events it listens for, and where its links may go.
#include "shell/gtk/windows/shell_window.h"

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

#include "shell/gtk/windows/bridge.h"
#include "shell/gtk/windows/gtk_shell.h"
#include "support/user_environment.h"

namespace shell::gtk {

namespace {

// Only these leave the shell for the desktop's handler: a page link must not
// start local programs or open local files.
bool opens_outside(const char* uri) {
    auto origin = origin_of(uri ? uri : "");
    std::string_view u = uri ? uri : "";
    return (origin && (origin->starts_with("https://") || origin->starts_with("http://"))) || u.starts_with("mailto:");
}

void open_outside(const char* uri) {
    if (!opens_outside(uri)) return;
    if (auto opened = support::launch_default_for_uri(uri, "网页链接"); !opened)
        g_printerr("cannot open %s outside: %s\n", uri, opened.error().c_str());
}

} // namespace

void ShellWindow::add_listener(const std::string& event, std::uint64_t id) {
    listeners_[event].insert(id);
    // A new listener hears the current state at the next look, or at once.
    if (event == POINTER_INSIDE_EVENT) announced_inside_.reset();
    if (event == POINTER_EVENT) announced_pointer_.reset();
    if (event == POINTER_INSIDE_EVENT || event == POINTER_EVENT) shell_.wake_pointer_watch();
    if (event == PLACE_EVENT && bridged_) {
        announced_place_.reset();
        announce_place();
    }
}

bool ShellWindow::watches_pointer() const {
    return listens(std::string(POINTER_INSIDE_EVENT)) || listens(std::string(POINTER_EVENT));
}

void ShellWindow::announce_pointer(PhysicalPosition pointer, bool moved) {
    if (!window_ || !bridged_) return;
    if (moved) announce_place();
    // Only a window that shows can be pointed at; it hears the pointer again
    // when it maps.
    if (listens(std::string(POINTER_EVENT)) && pointer != announced_pointer_ &&
        gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        announced_pointer_ = pointer;
        shell_.emit_to(label(), POINTER_EVENT, Payload{{"x", pointer.x}, {"y", pointer.y}});
    }
    if (!listens(std::string(POINTER_INSIDE_EVENT))) return;
    if (!outer_rect_) {
        auto position = outer_position();
        auto size = outer_size();
        if (!position || !size) return;
        outer_rect_ = {*position, *size};
    }
    const auto& [at, size] = *outer_rect_;
    bool inside = pointer.x >= at.x && pointer.x < at.x + static_cast<int>(size.width) && pointer.y >= at.y &&
                  pointer.y < at.y + static_cast<int>(size.height);
    if (announced_inside_ == inside) return;
    announced_inside_ = inside;
    shell_.emit_to(label(), POINTER_INSIDE_EVENT, Payload(inside));
}

void ShellWindow::announce_place() {
    if (!window_ || !listens(std::string(PLACE_EVENT))) return;
    auto position = outer_position();
    if (!position) return;
    std::pair<PhysicalPosition, double> place{*position, scale()};
    if (place == announced_place_) return;
    announced_place_ = place;
    shell_.emit_to(label(), PLACE_EVENT,
                   Payload{{"x", position->x}, {"y", position->y}, {"scale", place.second}, {"zoom", zoom_}});
}

void ShellWindow::announce_geometry() {
    announce_place();
    // Followed before any page listens, so that a page that subscribes late
    // hears only real moves, never the place the window was already in.
    if (auto position = outer_position(); position && *position != announced_position_) {
        announced_position_ = *position;
        if (listens(std::string(MOVED_EVENT)))
            shell_.emit_to(label(), MOVED_EVENT,
                           Payload{{"x", position->x}, {"y", position->y}, {"placed", placing()}});
    }
    if (listens(std::string(RESIZED_EVENT))) {
        if (auto size = outer_size(); size && *size != announced_size_) {
            announced_size_ = *size;
            shell_.emit_to(label(), RESIZED_EVENT, Payload{{"width", size->width}, {"height", size->height}});
        }
    }
}

bool ShellWindow::listens(const std::string& event) const {
    auto it = listeners_.find(event);
    return it != listeners_.end() && !it->second.empty();
}

void ShellWindow::remove_listener(const std::string& event, std::uint64_t id) {
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) listeners_.erase(it);
}

bool ShellWindow::same_origin(const char* uri) const {
    auto origin = origin_of(uri ? uri : "");
    return origin && *origin == origin_;
}

gboolean ShellWindow::on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->same_origin(uri)) return FALSE;
    // A window never leaves its origin and never opens another webview: a
    // link the user followed opens in the desktop's browser instead.
    if (webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* ShellWindow::on_create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // Every window.open() was already turned down in decide-policy.
    return nullptr;
}

void ShellWindow::on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts without listeners.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellWindow*>(data)->listeners_.clear();
}

gboolean ShellWindow::on_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    return static_cast<ShellWindow*>(data)->on_message(value, reply);
}

namespace {

// A reply on its way to the page, on the main thread: its parts first, one
// per turn of the loop so that other windows are served between them, then
// the answer.
struct ReplyHandover : std::enable_shared_from_this<ReplyHandover> {
    ReplyHandover(WebKitScriptMessageReply* r, JSCContext* c, std::string l, GtkShell& s, ReplyDelivery d)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), label(std::move(l)),
          shell(s), delivery(std::move(d)) {}
    ~ReplyHandover() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    void step() {
        if (next < delivery.parts.size()) {
            if (auto window = shell.find_window(label)) (void)window->eval(delivery.parts[next]);
            ++next;
            shell.post_to_main([self = shared_from_this()] { self->step(); });
            return;
        }
        JSCValue* v = jsc_value_new_string(context, delivery.reply.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string label;
    GtkShell& shell;
    ReplyDelivery delivery;
    std::size_t next = 0;
};

// Holds a pending page call's reply; answers it on the main thread, having
// serialized it on the thread that answers. Dropped without an answer (a
// handler lost the request), it rejects the call, so the page never waits
// forever.
struct PendingReply {
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::string cmd, std::string l, GtkShell& s)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), command(std::move(cmd)),
          label(std::move(l)), shell(s) {}
    ~PendingReply() {
        if (!answered) send(false, "Command " + command + " ended without an answer");
        auto* r = reply;
        auto* c = context;
        auto release = [r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        };
        if (shell.is_main_thread() || !shell.post_to_main(release)) release();
    }
    void send(bool ok, const Payload& value) {
        answered = true;
        static std::atomic<std::uint64_t> replies_in_parts{0};
        auto handover = std::make_shared<ReplyHandover>(reply, context, label, shell,
                                                        reply_delivery(ok, value, ++replies_in_parts));
        // Moved, not copied: the last reference has to go on the main thread.
        if (shell.is_main_thread()) handover->step();
        else shell.post_to_main([handover = std::move(handover)] { handover->step(); });
    }
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string command;
    std::string label;
    GtkShell& shell;
    bool answered = false;
};

} // namespace

bool ShellWindow::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // The bridge only runs in top frames of the page scheme; the page that
    // is loaded now must still be one of ours.
    if (!view_ || !same_origin(webkit_web_view_get_uri(view_))) return FALSE;
    std::expected<PageCall, std::string> call = std::unexpected(std::string("页面发来的命令消息无效，未执行"));
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        call = read_page_message(raw ? raw : "", shell_.bridge_token());
        g_free(raw);
    }
    // A call that cannot be run still gets its one answer.
    if (!call) {
        PendingReply(reply, jsc_value_get_context(value), "", label(), shell_).send(false, call.error());
        return TRUE;
    }

    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), call->command, label(), shell_);
    Responder responder([pending](bool ok, Payload v) { pending->send(ok, v); });
    pending.reset();
    // A handler may destroy this very window; both the object and the view
    // have to outlive the message they are handling.
    auto keep = shell_.find_window(label());
    ++dispatching_;
    shell_.handle_page_call(*this, Invoke{std::move(call->command), std::move(call->args), label(), std::move(responder)});
    --dispatching_;
    return TRUE;
}

} // namespace shell::gtk
