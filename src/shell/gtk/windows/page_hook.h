// A door for tests into the pages of a running shell, opened only in test
// mode: an AF_UNIX socket inside the test data folder (mode 0600) that takes
// one JSON request per line and answers one JSON line each:
//   {"label": "<window label>", "script": "<async function body>"}
//       -> {"ok": true, "value": <the returned value as JSON>}
//        | {"ok": false, "error": "<text>"}
//   {"labels": true} -> {"ok": true, "value": [labels of the open windows]}
// The body runs in the page's main world on the main thread as the body of
// an async function, so a returned promise is awaited. Requests of one
// connection are answered in order, one at a time.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace shell::gtk {

class GtkShell;

inline constexpr const char* PAGE_HOOK_SOCKET = "page-hook.sock";

class PageHook {
public:
    // Listens on `folder`/page-hook.sock; a socket left there by an earlier
    // run is replaced.
    [[nodiscard]] static std::expected<std::unique_ptr<PageHook>, std::string> open(GtkShell& shell,
                                                                                   const std::filesystem::path& folder);
    ~PageHook();
    PageHook(const PageHook&) = delete;
    PageHook& operator=(const PageHook&) = delete;

private:
    PageHook(GtkShell& shell, std::filesystem::path path, GSocketService* service);
    static gboolean on_incoming_cb(GSocketService*, GSocketConnection*, GObject*, gpointer);

    GtkShell& shell_;
    std::filesystem::path path_;
    GSocketService* service_;
    // Cancelled when the hook closes: pending reads, writes and evaluations
    // then end without touching it.
    GCancellable* closing_;
};

} // namespace shell::gtk
