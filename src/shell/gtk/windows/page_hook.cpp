/*
 * Serves a Unix socket on which a client lists the shell's windows or runs a script in one of
 * them, with one JSON object per line each way. Each accepted client gets a Connection that cycles
 * through reading a line, handling it and writing the answer, all as asynchronous GLib calls on
 * the main loop. The pending call's callback holds the only pointer to the Connection, so each
 * callback must either start the next step or delete it. The hook's cancellable is shared by all
 * of these calls, and cancelling it ends them when the hook goes away.
 */
#include "shell/gtk/windows/page_hook.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "shell/gtk/windows/gtk_shell.h"
#include "shell/gtk/windows/shell_window.h"

namespace shell::gtk {

namespace {

using Json = nlohmann::json;

// One client: a line is read, answered, and only then is the next one read.
struct Connection {
    // Takes its own references, since the callbacks that use these objects may run after the
    // incoming signal has returned and after the hook has dropped its cancellable.
    Connection(GtkShell& s, GSocketConnection* c, GCancellable* closing)
        : shell(s), socket(G_SOCKET_CONNECTION(g_object_ref(c))),
          in(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(c)))),
          closing(G_CANCELLABLE(g_object_ref(closing))) {}
    ~Connection() {
        g_object_unref(in);
        g_object_unref(socket);
        g_object_unref(closing);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    GtkShell& shell;
    GSocketConnection* socket;
    GDataInputStream* in;
    GCancellable* closing;
    std::string reply; // kept alive while it is being written
};

void read_next(Connection* c);

void on_written_cb(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, nullptr)) {
        delete c;
        return;
    }
    read_next(c);
}

void answer(Connection* c, const Json& reply) {
    // Invalid UTF-8 is replaced, where dump() would otherwise throw. Line breaks inside strings
    // are escaped, so the added newline is the only one and marks the end of the reply.
    c->reply = reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(c->socket)), c->reply.data(),
                                    c->reply.size(), G_PRIORITY_DEFAULT, c->closing, on_written_cb, c);
}

void fail(Connection* c, const std::string& error) { answer(c, Json{{"ok", false}, {"error", error}}); }

void on_evaluated_cb(GObject* view, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // A script that throws is reported to the client and the connection goes on to its next
    // request. Cancellation means the hook is closing, so nothing more is written and the
    // connection is freed here.
    if (!value) {
        bool closing = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        std::string text = error ? error->message : "the script failed";
        if (error) g_error_free(error);
        if (closing) delete c;
        else fail(c, text);
        return;
    }
    // undefined and functions have no JSON form: they answer null.
    Json out;
    // A null from either branch leaves `out` at its default, JSON null. Parsing without exceptions
    // gives a discarded value on failure, which is turned into null as well.
    if (char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0)) {
        out = Json::parse(json, nullptr, false);
        if (out.is_discarded()) out = nullptr;
        g_free(json);
    }
    g_object_unref(value);
    answer(c, Json{{"ok", true}, {"value", out}});
}

// Each return goes through answer() or fail(), and the last path leaves the answer to
// on_evaluated_cb. Any new path must do one or the other, or the client waits forever and the
// connection is never freed.
void handle(Connection* c, const std::string& line) {
    Json request = Json::parse(line, nullptr, false);
    // Covers malformed text too: the parse then gives a discarded value, which is not an object.
    if (!request.is_object()) return fail(c, "a request is one JSON object per line");
    if (request.value("labels", false) == true) {
        Json labels = Json::array();
        for (auto& window : c->shell.windows()) labels.push_back(window->label());
        return answer(c, Json{{"ok", true}, {"value", labels}});
    }
    auto label = request.find("label");
    auto script = request.find("script");
    if (label == request.end() || !label->is_string() || script == request.end() || !script->is_string())
        return fail(c, "a request names a window (\"label\") and a function body (\"script\")");
    auto window = c->shell.find_window(label->get<std::string>());
    WebKitWebView* view = window ? window->living_view() : nullptr;
    if (!view) return fail(c, "no living window labelled " + label->get<std::string>());
    const auto& body = script->get_ref<const std::string&>();
    // The text runs as the body of an async function, so it needs `return` to produce a value, and
    // a returned promise is awaited before the callback runs.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, c->closing, on_evaluated_cb, c);
}

void on_line_cb(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    gsize length = 0;
    char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(stream), result, &length, nullptr);
    if (!line) {
        delete c; // the client went away, sent bytes that are not UTF-8, or the hook closed
        return;
    }
    std::string text(line, length);
    g_free(line);
    handle(c, text);
}

void read_next(Connection* c) {
    g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, c->closing, on_line_cb, c);
}

} // namespace

std::expected<std::unique_ptr<PageHook>, std::string> PageHook::open(GtkShell& shell,
                                                                   const std::filesystem::path& folder) {
    auto path = folder / PAGE_HOOK_SOCKET;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves room for the terminating null that strcpy writes: with the 108 bytes Linux has here,
    // a path may be at most 107 long.
    if (path.native().size() >= sizeof address.sun_path) return std::unexpected("page hook: path too long: " + path.string());
    std::strcpy(address.sun_path, path.c_str());

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string("page hook: ") + std::strerror(errno));
    // On Linux the socket file takes the mode of the unbound socket, so it
    // never exists with wider permissions, not even for a moment.
    struct stat existing{};
    // The order matters: the mode is set before bind() creates the file, and a socket left by an
    // earlier run is removed because bind() fails on an existing name. Anything there that is not
    // a socket is left alone, and bind() then reports the error.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 ||
        (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode) && ::unlink(path.c_str()) != 0) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        // The message is built before close(), which may change errno.
        std::string text = "page hook: " + path.string() + ": " + std::strerror(errno);
        ::close(fd);
        return std::unexpected(text);
    }
    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(fd, &error);
    GSocketService* service = g_socket_service_new();
    if (!socket || !g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket, nullptr, &error)) {
        std::string text = std::string("page hook: ") + (error ? error->message : "cannot listen");
        if (error) g_error_free(error);
        // Once created, the GSocket owns the descriptor and closes it with its last reference; if
        // creation failed, the descriptor is still ours to close.
        if (socket) g_object_unref(socket);
        else ::close(fd);
        g_object_unref(service);
        ::unlink(path.c_str());
        return std::unexpected(text);
    }
    // The service keeps its own reference, so the socket stays open.
    g_object_unref(socket);
    return std::unique_ptr<PageHook>(new PageHook(shell, std::move(path), service));
}

PageHook::PageHook(GtkShell& shell, std::filesystem::path path, GSocketService* service)
    : shell_(shell), path_(std::move(path)), service_(service), closing_(g_cancellable_new()) {
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming_cb), this);
    g_socket_service_start(service_);
}

PageHook::~PageHook() {
    // Cancelling comes first, so pending reads, writes and scripts finish with an error and their
    // callbacks free the connections. Those callbacks run from the main loop, possibly after this
    // destructor, and rely on the connection's own references instead of the hook.
    g_cancellable_cancel(closing_);
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    g_object_unref(closing_);
    ::unlink(path_.c_str());
}

gboolean PageHook::on_incoming_cb(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<PageHook*>(data);
    // Not stored anywhere: from here on the connection belongs to its pending read.
    read_next(new Connection(self->shell_, connection, self->closing_));
    return TRUE;
}

} // namespace shell::gtk
