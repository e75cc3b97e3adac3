/*
 * Binds key combinations through the desktop portal's GlobalShortcuts interface on the session bus
 * and reports their presses and releases to a handler. grab, release and release_all go to one
 * thread as jobs, and the caller blocks until its job answers. A change builds the wanted list,
 * binds it on a fresh portal session and stores it in bound_ once the desktop has answered.
 * Activations arrive on that same thread, which looks their id up in bound_ and calls the handler,
 * so session_ and bound_ need no lock. start_portal_hotkeys first checks that the interface is
 * there, then hands its bus reference to the service.
 */
#include "bridges/keys/hotkeys_portal.h"

#include <gio/gio.h>

#include <algorithm>
#include <functional>
#include <future>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "bridges/keys/key_names.h"

namespace bridges {

namespace {

constexpr const char* DESKTOP = "org.freedesktop.portal.Desktop";
constexpr const char* DESKTOP_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
// A backend may ask the user before it binds (a dialog): the request waits
// for the answer that long, and no longer.
constexpr guint ANSWER_LIMIT_MS = 25000;
constexpr int CALL_LIMIT_MS = 5000;

// Takes over `error` and frees it, so the caller must not touch it afterwards; null gives an empty
// text. GDBus puts the remote error's name in front of the message, and stripping it leaves the
// part a user can read.
std::string error_text(GError* error) {
    if (error) g_dbus_error_strip_remote_error(error);
    std::string text = error ? error->message : "";
    if (error) g_error_free(error);
    return text;
}

// One shortcut of ours on the portal: its id is the action.
struct Bound {
    std::string id;
    std::string description;
    support::KeyCombination combination;
};

// Owns the bus reference, the main context with its loop, and the thread that runs them. bound_ is
// the list the service wants bound, session_ the portal session it is bound on; a change to the
// list replaces that session as a whole.
class PortalHotkeys final : public support::HotkeyService {
public:
    PortalHotkeys(GDBusConnection* bus, support::HotkeyHandler on_key) : bus_(bus), on_key_(std::move(on_key)) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] {
            g_main_context_push_thread_default(context_);
            // Subscribed here, so that activations are delivered on this thread.
            for (const char* signal : {"Activated", "Deactivated"})
                subscriptions_.push_back(g_dbus_connection_signal_subscribe(
                    bus_, DESKTOP, SHORTCUTS, signal, DESKTOP_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_activation,
                    this, nullptr));
            ready.set_value();
            g_main_loop_run(loop_);
            for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
            g_main_context_pop_thread_default(context_);
        });
        // Waits until both subscriptions are made, so no grab can come before them. `ready` is a
        // local the thread holds by reference, another reason not to return earlier.
        started.wait();
    }

    ~PortalHotkeys() override {
        (void)run_on_thread([this] {
            // The session is closed while the thread still runs, then the loop is told to quit.
            // The thread leaves its loop after this job, drops its subscriptions and ends; the
            // loop, context and bus are used up to that point, so they are unreferenced after the
            // join.
            close_session();
            g_main_loop_quit(loop_);
            return std::expected<void, std::string>{};
        });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        g_object_unref(bus_);
    }

    std::expected<void, std::string> grab(const support::KeyCombination& combination,
                                          const support::HotkeyUse& use) override {
        return run_on_thread([this, combination, use]() -> std::expected<void, std::string> {
            if (keysym_of(combination.code) == 0)
                return std::unexpected("键盘上没有按键 " + combination.code);
            // Works on a copy, so that bound_ still holds the old list if the desktop refuses. An
            // action has one combination at most: an entry with the same id is dropped first,
            // which makes a second grab for an action a change of its key.
            std::vector<Bound> wanted = bound_;
            std::erase_if(wanted, [&](const Bound& b) { return b.id == use.action; });
            wanted.push_back({use.action, use.label, combination});
            auto accepted = bind(wanted);
            // An answer without an error is not enough: the desktop may accept the request and
            // leave a shortcut out, so the action's id must be among those it returned.
            if (accepted && accepted->contains(use.action)) {
                bound_ = std::move(wanted);
                return {};
            }
            // What was bound before stays so.
            (void)bind(bound_);
            // bind has already closed the old session by now, hence the second bind above, whose
            // own result is dropped: the caller is told why the new shortcut failed.
            if (!accepted) return std::unexpected(accepted.error());
            return std::unexpected(std::string("桌面未接受该快捷键"));
        });
    }

    std::expected<void, std::string> release(const support::KeyCombination& combination) override {
        return run_on_thread([this, combination]() -> std::expected<void, std::string> {
            std::vector<Bound> wanted = bound_;
            // Releasing a combination that is not bound succeeds and leaves the session alone.
            // Otherwise the remaining shortcuts are bound again on a new session; when the last
            // one goes, the list is empty and bind just closes the session.
            if (std::erase_if(wanted, [&](const Bound& b) { return b.combination == combination; }) == 0) return {};
            auto accepted = bind(wanted);
            if (!accepted) return std::unexpected(accepted.error());
            bound_ = std::move(wanted);
            return {};
        });
    }

    std::expected<void, std::string> release_all() override {
        return run_on_thread([this]() -> std::expected<void, std::string> {
            close_session();
            bound_.clear();
            return {};
        });
    }

private:
    using Job = std::function<std::expected<void, std::string>()>;
    // What on_response fills in for a waiting request. `response` starts as a failure code, and
    // `results` is an owned reference once `done` is set; request either releases it or passes it
    // to its caller.
    struct Answer {
        bool done = false;
        guint32 response = 2;
        GVariant* results = nullptr;
    };

    // Runs `job` on the loop's thread and returns its result. From another thread GLib queues it
    // as a source on context_; called on the loop's thread itself, it runs at once, so a job or
    // handler that comes back here does not wait for itself.
    std::expected<void, std::string> run_on_thread(Job job) {
        // On the heap, since the source may run it later; the destroy callback deletes it after
        // the run. The future is taken before the hand-over because the task may be gone by the
        // time invoke returns.
        auto task = new std::packaged_task<std::expected<void, std::string>()>(std::move(job));
        auto answer = task->get_future();
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::packaged_task<std::expected<void, std::string>()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<std::packaged_task<std::expected<void, std::string>()>*>(data); });
        return answer.get();
    }

    static void on_activation(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                              GVariant* parameters, gpointer data) {
        auto* self = static_cast<PortalHotkeys*>(data);
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        // Checked before unpacking, since g_variant_get needs the format to match the value. The &
        // forms below borrow the strings from `parameters`, so they are valid just for this call.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        // The subscription does not filter by session, so signals of a replaced session can still
        // arrive and are dropped here. While no session is open session_ is empty and matches
        // none.
        if (self->session_ != session) return;
        auto found = std::ranges::find(self->bound_, std::string_view(id), &Bound::id);
        if (found == self->bound_.end()) return;
        self->on_key_(found->combination, std::string_view(signal) == "Activated");
    }

    static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        if (answer->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        // The @ form takes a new reference to the results, which outlives this callback and must
        // be released by whoever ends up with it.
        g_variant_get(parameters, "(u@a{sv})", &answer->response, &answer->results);
        answer->done = true;
    }

    // Calls a portal method that answers through a request object, and
    // waits on this thread's loop for that answer.
    std::expected<GVariant*, std::string> request(const char* interface, const char* method, const char* object,
                                                  const std::function<GVariant*(const std::string& token)>& arguments) {
        // The portal derives the request's object path from the caller's unique bus name and this
        // token, so the path can be worked out before the call. With the name :1.42 and the first
        // token, qv1, the colon is skipped, the dot becomes an underscore, and the path is
        // /org/freedesktop/portal/desktop/request/1_42/qv1.
        std::string token = "qv" + std::to_string(++tokens_);
        std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;
        std::ranges::replace(sender, '.', '_');
        std::string path = std::string(DESKTOP_PATH) + "/request/" + sender + "/" + token;
        Answer answer;
        // Subscribed before the call: the answer may be sent as soon as the portal has the
        // request, and one sent before the subscription would be lost. `arguments` must put the
        // same token in as handle_token, or the Response comes on another path.
        guint subscription = g_dbus_connection_signal_subscribe(bus_, DESKTOP, "org.freedesktop.portal.Request",
                                                                "Response", path.c_str(), nullptr,
                                                                G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, DESKTOP, object, interface, method, arguments(token),
                                                      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS,
                                                      nullptr, &error);
        if (!reply) {
            g_dbus_connection_signal_unsubscribe(bus_, subscription);
            return std::unexpected("桌面快捷键门户出错：" + error_text(error));
        }
        g_variant_unref(reply);
        // The reply just names the request object; the real answer is the Response signal. The
        // loop below dispatches context_ until that signal or the timer sets its flag, so
        // activations and queued jobs may also run while it waits.
        bool late = false;
        GSource* limit = g_timeout_source_new(ANSWER_LIMIT_MS);
        g_source_set_callback(limit, [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        }, &late, nullptr);
        g_source_attach(limit, context_);
        while (!answer.done && !late) g_main_context_iteration(context_, TRUE);
        g_source_destroy(limit);
        g_source_unref(limit);
        // `answer` lives on this stack and on_response writes to it, so the subscription must be
        // gone before the function returns, here as on the failed call above.
        g_dbus_connection_signal_unsubscribe(bus_, subscription);
        if (!answer.done) return std::unexpected(std::string("桌面快捷键门户未答复"));
        // Zero is success, 1 means the user cancelled, and other codes mean the request ended some
        // other way. Results can come with a refusal too, and are released then.
        if (answer.response != 0) {
            if (answer.results) g_variant_unref(answer.results);
            return std::unexpected(std::string(answer.response == 1 ? "桌面上取消了该快捷键" : "桌面快捷键门户拒绝了请求"));
        }
        // The caller owns the returned variant and must unref it.
        return answer.results;
    }

    void close_session() {
        if (session_.empty()) return;
        GVariant* reply = g_dbus_connection_call_sync(bus_, DESKTOP, session_.c_str(), "org.freedesktop.portal.Session",
                                                      "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS,
                                                      nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        // Cleared whether or not the Close call worked: from here on activations of the old
        // session no longer match, and a second call does nothing.
        session_.clear();
    }

    // Binds `wanted` on a new session in place of the old one: the portal
    // has no way to take one shortcut back, a session's end takes them all.
    // Answers the ids the desktop bound.
    std::expected<std::set<std::string>, std::string> bind(const std::vector<Bound>& wanted) {
        close_session();
        // Nothing wanted is a success with no ids, reached after the old session has been closed;
        // no new one is opened for it.
        if (wanted.empty()) return std::set<std::string>{};
        auto created = request(SHORTCUTS, "CreateSession", DESKTOP_PATH, [&](const std::string& token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
            return g_variant_new("(a{sv})", &options);
        });
        if (!created) return std::unexpected(created.error());
        // No type is asked for, because g_variant_get_string reads a string as well as an object
        // path.
        GVariant* handle = g_variant_lookup_value(*created, "session_handle", nullptr);
        g_variant_unref(*created);
        if (!handle) return std::unexpected(std::string("桌面快捷键门户未开启会话"));
        session_ = g_variant_get_string(handle, nullptr);
        g_variant_unref(handle);

        // Each shortcut goes out as its id with a description and a preferred trigger. The trigger
        // is a wish: the desktop may assign another key, and activations are matched by id for
        // that reason.
        auto bound = request(SHORTCUTS, "BindShortcuts", DESKTOP_PATH, [&](const std::string& token) {
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
            for (const Bound& b : wanted) {
                GVariantBuilder details;
                g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(b.description.c_str()));
                g_variant_builder_add(&details, "{sv}", "preferred_trigger",
                                      g_variant_new_string(portal_trigger(b.combination).c_str()));
                g_variant_builder_add(&list, "(sa{sv})", b.id.c_str(), &details);
            }
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            return g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &list, "", &options);
        });
        // A session whose binding failed is closed again, so a failed bind leaves none open.
        if (!bound) {
            close_session();
            return std::unexpected(bound.error());
        }
        std::set<std::string> ids;
        // Without a list in the answer the set stays empty, which grab takes as a refusal of its
        // action. The ids are borrowed from `shortcuts` and copied into the set before it is
        // released.
        if (GVariant* shortcuts = g_variant_lookup_value(*bound, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
            GVariantIter iter;
            g_variant_iter_init(&iter, shortcuts);
            const gchar* id = nullptr;
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) ids.insert(id);
            g_variant_unref(shortcuts);
        }
        g_variant_unref(*bound);
        return ids;
    }

    GDBusConnection* bus_;
    support::HotkeyHandler on_key_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::vector<guint> subscriptions_;
    // This thread's alone:
    std::string session_;
    std::vector<Bound> bound_;
    // Raised before each use, so a late answer to a request that was given up comes on a path the
    // next request does not listen to.
    unsigned tokens_ = 0;
};

} // namespace

std::expected<std::unique_ptr<support::HotkeyService>, std::string>
start_portal_hotkeys(support::HotkeyHandler on_key) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return std::unexpected("无法连接会话总线：" + error_text(error));
    // The frontend has the interface only when a backend of this desktop
    // implements it.
    GVariant* version = g_dbus_connection_call_sync(bus, DESKTOP, DESKTOP_PATH, "org.freedesktop.DBus.Properties", "Get",
                                                    g_variant_new("(ss)", SHORTCUTS, "version"), G_VARIANT_TYPE("(v)"),
                                                    G_DBUS_CALL_FLAGS_NONE, CALL_LIMIT_MS, nullptr, &error);
    if (!version) {
        g_object_unref(bus);
        return std::unexpected("桌面门户不提供全局快捷键：" + error_text(error));
    }
    g_variant_unref(version);
    return std::unique_ptr<support::HotkeyService>(new PortalHotkeys(bus, std::move(on_key)));
}

} // namespace bridges
