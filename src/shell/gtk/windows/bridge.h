// The page bridge: the script injected into the shell's own pages, the form
// of the messages they send, and the scripts that carry events to them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/invoke.h"

namespace shell::gtk {

// The name of the script-message handler the bridge posts to.
inline constexpr const char* BRIDGE_HANDLER = "qvShell";

// The bridge script for one window: it carries the process's `token`, which
// a page message must repeat, and the window's label for the page library.
// The token lives only in the closure of the injected script, out of reach
// of frames of other origins.
[[nodiscard]] std::string bridge_script(std::string_view token, std::string_view label);

struct PageCall {
    std::string command;
    nlohmann::json args; // always an object
};

// The largest message a page may send, far above the largest screenshot the
// editor hands over as a data URL.
inline constexpr std::size_t MESSAGE_LIMIT = 64 * 1024 * 1024;

// Reads one message of the bridge. A message that is not a call that can be
// run (too large, undecodable, text with a lone UTF-16 surrogate, a wrong
// token, arguments that are not an object) gives the text its refusal
// answers, naming the command where it can be read.
[[nodiscard]] std::expected<PageCall, std::string> read_page_message(std::string_view text, std::string_view token);

// The reply text the bridge script unwraps: resolve with `value` or reject
// with it.
[[nodiscard]] std::string reply_text(bool ok, const Payload& value);

// A reply as it reaches the page. Handing WebKit a reply costs the main
// thread time in proportion to its length: a list of 10,000 tasks held every
// window for ≈30 ms, one of 50,000 for ≈200 ms, several times that under
// load. A reply longer than
// REPLY_PART_BYTES therefore goes in parts: each of `parts` is a script that
// hands the page's bridge one piece of the reply text, run one per turn of
// the main loop, and `reply` then only names them; the page joins them.
// Shorter replies have no parts and `reply` is reply_text's.
inline constexpr std::size_t REPLY_PART_BYTES = 256 * 1024;
struct ReplyDelivery {
    std::vector<std::string> parts;
    std::string reply;
};
// Built off the main thread: the reply is serialized here. `id` tells this
// reply's parts from those of others the page awaits.
[[nodiscard]] ReplyDelivery reply_delivery(bool ok, const Payload& value, std::uint64_t id);

// The script that hands one event to a page's listeners.
[[nodiscard]] std::string event_script(std::string_view event, const Payload& payload);

// "scheme://authority" of an address, the scheme in lower case; nothing for
// an address without an authority.
[[nodiscard]] std::optional<std::string> origin_of(std::string_view uri);

// Event names: letters, digits, '-', '/', ':' and '_'.
[[nodiscard]] bool valid_event_name(std::string_view name);

// A random token of 32 hex digits.
[[nodiscard]] std::string random_token();

} // namespace shell::gtk
