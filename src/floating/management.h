// Management-center windows: one framed window per section, labelled
// "vael-management-{section}", showing the local site. Their pages cannot
// call commands, and their unsaved edits must survive a close, so every close
// is held back and the page is asked with a request id; only its matching
// answer (posted to the local server) closes the window or abandons a
// pending exit.
//
// The registry here also knows, for every guarded window (detail, task detail
// and management), which instance holds its label now, so that the late
// destruction of an older window never unregisters a newer one.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "support/breakable_lock.h"

namespace floating {

// One pending close handshake.
struct ManagementCloseTicket {
    std::shared_ptr<shell::Window> window;
    std::string request_id;
    std::string instance_id; // of the window it was made for
};

// Used with the lock of its ManagementClose held.
struct ManagementCloseRequests {
    std::map<std::string, ManagementCloseTicket, std::less<>> requests; // management windows only
    std::map<std::string, std::string, std::less<>> instances;          // label -> instance id

    // instances[label] = instance, replacing an older entry.
    void register_instance(const std::string& label, const std::string& instance);
    // The request id of the label's ticket when it was made for this
    // instance, else of a new ticket that replaces any older one.
    std::string begin(const std::string& label, const std::string& instance, std::shared_ptr<shell::Window> window);
    // Drops the label's ticket when it was made for this instance.
    void remove_request(std::string_view label, std::string_view instance);
    // remove_request, then drops the instance entry when it is this
    // instance's; true when the instance entry went.
    bool remove_instance(std::string_view label, std::string_view instance);
};

struct ManagementClose {
    support::BreakableLock lock;
    ManagementCloseRequests registry;
};
// The application's one registry; its lock is held only around single map
// operations.
[[nodiscard]] ManagementClose& management_close(const shell::App& app);

inline constexpr std::string_view MANAGEMENT_LOCK_BROKEN = "管理窗口关闭保护暂不可用";

// A new instance id: the text of a random version-4 UUID.
[[nodiscard]] std::string new_instance_id();

// Main thread. Enters the window's label with a new instance id and, once the
// window is destroyed, removes that entry again (if it is still this
// window's) and re-sends the launcher's count. Answers the instance id. A
// broken lock skips the registration; the destruction still sends the count.
std::string register_guarded(shell::App& app, shell::Window& window);

// The sections, compared byte for byte.
[[nodiscard]] bool is_management_section(std::string_view section);

// Main thread. Registers a new instance id for the window and holds each of
// its closes for the page's answer.
void track_management(shell::App& app, const std::shared_ptr<shell::Window>& window);

// Any thread but the main one. Opens or shows the management window of a
// section ("home" when none is given).
[[nodiscard]] std::expected<void, std::string> open_panorama_management(shell::App& app,
                                                                        const std::optional<std::string>& section);
// The command `open_panorama`: the management center's home section.
[[nodiscard]] std::expected<void, std::string> open_panorama(shell::App& app);

// The page's answer to a close request, from the local server's request
// thread (the window work hops to the main thread). Consent destroys the
// window; a refusal keeps it and abandons a pending exit.
[[nodiscard]] std::expected<void, std::string> complete_management_close(shell::App& app,
                                                                         const std::string& window_label,
                                                                         const std::string& request_id,
                                                                         bool allow_close);

} // namespace floating
