/*
 * Turns page messages into checked calls, and replies and events into text or scripts for the
 * page. bridge_script fills token, label and handler name into the JavaScript template; that
 * script repeats the token in each message, and read_page_message compares it before it gives out
 * a PageCall. Answers go back through reply_delivery, whole or in parts that the script joins by
 * id, and events go through event_script to the script's dispatch. Nothing is kept between calls:
 * the caller holds the token and picks the reply ids.
 */
#include "shell/gtk/windows/bridge.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>

#include "support/utf8.h"

namespace shell::gtk {

namespace {

using Json = nlohmann::json;

// Invalid UTF-8 in a string becomes U+FFFD here, where the library's default handler would throw.
// Non-ASCII characters are written as they are, so the length of the result counts UTF-8 bytes.
std::string dump(const Payload& value) { return value.dump(-1, ' ', false, Payload::error_handler_t::replace); }

// Installed at document start into top frames of the page scheme only. It
// defines window.__QV_SHELL__ (the marker the page client looks for), sends
// commands with a reply, keeps the page's event listeners, and answers the
// drag regions ([data-drag-region]: a press moves the window, a double click
// toggles maximizing).
constexpr std::string_view BRIDGE_TEMPLATE = R"JS((function () {
  "use strict";
  if (window.top !== window || window.__QV_SHELL__) return;
  var channel = window.webkit.messageHandlers[@HANDLER@];
  var token = @TOKEN@;
  var label = @LABEL@;
  var listeners = new Map();
  var nextId = 1;
  // A page that polls the pointer gets it, and its own window's place and
  // scale, pushed by the shell whenever they change; from then on those
  // reads are answered here, without a message to the shell. Each read is
  // answered here only after the shell granted it once.
  var pushed = { pointer: null, place: null };
  // A long reply comes in parts, each handed over by a script of its own;
  // the reply itself then names its parts and their count.
  var parts = new Map();
  function partsOf(id) {
    var entry = parts.get(id);
    if (!entry) {
      entry = { texts: [], count: -1, done: null };
      parts.set(id, entry);
    }
    return entry;
  }
  function settle(id, entry) {
    if (!entry.done || entry.texts.length !== entry.count) return;
    parts.delete(id);
    entry.done(entry.texts.join(""));
  }
  function part(id, text) {
    var entry = partsOf(id);
    entry.texts.push(text);
    settle(id, entry);
  }
  function joined(id, count) {
    var entry = partsOf(id);
    entry.count = count;
    return new Promise(function (resolve) {
      entry.done = resolve;
      settle(id, entry);
    });
  }
  function unwrap(answer) {
    if (answer.ok) return answer.value;
    throw answer.value;
  }
  var granted = {};
  var watching = false;
  function keep(event, update) {
    var id = nextId++;
    listeners.set(id, { event: event, handler: function (e) { update(e.payload); } });
    send("plugin:event|listen", { event: event, handler: id }).catch(function () {
      listeners.delete(id);
    });
  }
  function watch() {
    if (watching) return;
    watching = true;
    keep("shell://pointer", function (p) { pushed.pointer = { x: p.x, y: p.y }; });
    keep("shell://place", function (p) { pushed.place = { x: p.x, y: p.y, scale: p.scale }; });
  }
  var LOCAL = {
    "plugin:window|cursor_position": function () {
      return pushed.pointer && { x: pushed.pointer.x, y: pushed.pointer.y };
    },
    "plugin:window|outer_position": function () {
      return pushed.place && { x: pushed.place.x, y: pushed.place.y };
    },
    "plugin:window|scale_factor": function () {
      return pushed.place && pushed.place.scale;
    }
  };
  function own(cmd, args) {
    return cmd === "plugin:window|cursor_position" || args.label === undefined || args.label === null ||
      args.label === label;
  }
  function send(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ token: token, cmd: cmd, args: args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return channel.postMessage(message).then(function (reply) {
      var answer = JSON.parse(reply);
      if (typeof answer.parts !== "number") return unwrap(answer);
      return joined(answer.parts, answer.count).then(function (text) {
        return unwrap(JSON.parse(text));
      });
    });
  }
  function invoke(cmd, args) {
    cmd = String(cmd);
    args = args === undefined || args === null ? {} : args;
    var local = Object.prototype.hasOwnProperty.call(LOCAL, cmd) && own(cmd, args);
    if (local && granted[cmd]) {
      var value = LOCAL[cmd]();
      if (value !== null) return Promise.resolve(value);
    }
    var answer = send(cmd, args);
    if (!local) return answer;
    return answer.then(function (value) {
      granted[cmd] = true;
      if (cmd === "plugin:window|cursor_position") watch();
      return value;
    });
  }
  function subscribe(event, handler) {
    var id = nextId++;
    listeners.set(id, { event: event, handler: handler });
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () {
      return function () {
        if (!listeners.delete(id)) return;
        invoke("plugin:event|unlisten", { event: event, eventId: id }).catch(function () {});
      };
    }, function (error) {
      listeners.delete(id);
      throw error;
    });
  }
  function dispatch(message) {
    listeners.forEach(function (entry, id) {
      if (entry.event !== message.event) return;
      try {
        entry.handler({ event: message.event, id: id, payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    });
  }
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute("data-drag-region")) return;
    e.preventDefault();
    invoke(e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging").catch(function () {});
  }, true);
  Object.defineProperty(window, "__QV_SHELL__", {
    value: Object.freeze({ label: label, invoke: invoke, subscribe: subscribe, dispatch: dispatch, part: part }),
    enumerable: false, configurable: false, writable: false
  });
})();
)JS";

// The command of a message that cannot be read whole, from its first bytes
// (the bridge script writes "cmd" right after the token); none when they do
// not name one.
class CommandReader : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> command;
    bool null() override { return step(); }
    bool boolean(bool) override { return step(); }
    bool number_integer(number_integer_t) override { return step(); }
    bool number_unsigned(number_unsigned_t) override { return step(); }
    bool number_float(number_float_t, const string_t&) override { return step(); }
    bool string(string_t& value) override {
        // In {"token":"t","cmd":"save","args":… the key sets in_cmd_ at depth 1 and "save" is
        // taken here. Returning false stops the parser, so cut or broken args behind it are not
        // reached.
        if (depth_ == 1 && in_cmd_) {
            command = support::utf8::repair(value);
            return false;
        }
        return step();
    }
    bool binary(binary_t&) override { return step(); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    // Depth 1 is inside the outermost object, so a "cmd" within args, at depth 2 or more, does not
    // count.
    bool key(string_t& name) override {
        in_cmd_ = depth_ == 1 && name == "cmd";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Any value other than the command uses up the key before it, so "cmd":5 or "cmd":["x"] gives
    // no command.
    bool step() {
        in_cmd_ = false;
        return true;
    }
    bool open() {
        ++depth_;
        return step();
    }
    bool close() {
        --depth_;
        return step();
    }
    int depth_ = 0;
    bool in_cmd_ = false;
};

// Looks at no more than the first 4096 bytes, so naming the command of a huge message costs
// little. A command string cut by that limit is a parse error and gives none.
std::optional<std::string> command_of(std::string_view text) {
    constexpr std::size_t PREFIX = 4096;
    CommandReader reader;
    auto prefix = text.substr(0, PREFIX);
    Json::sax_parse(prefix.begin(), prefix.end(), &reader, nlohmann::json::input_format_t::json, false);
    return reader.command;
}

// A "\uD800"-style escape of half a surrogate pair without its other half.
// Backslashes stand only in strings in JSON text, each starting one escape.
bool has_lone_surrogate(std::string_view text) {
    auto unit = [&](std::size_t at) -> std::optional<unsigned> {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
        unsigned value = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
            char c = text[i];
            unsigned digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 16;
            if (digit == 16) return std::nullopt;
            value = value * 16 + digit;
        }
        return value;
    };
    for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        auto u = unit(at);
        if (!u) {
            at += 2;
            continue;
        }
        // A low half met here has no high half before it, since whole pairs are stepped over
        // below.
        if (*u >= 0xDC00 && *u <= 0xDFFF) return true;
        if (*u >= 0xD800 && *u <= 0xDBFF) {
            auto low = unit(at + 6);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return true;
            at += 12;
            continue;
        }
        at += 6;
    }
    return false;
}

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::string bridge_script(std::string_view token, std::string_view label) {
    std::string script(BRIDGE_TEMPLATE);
    // dump gives a quoted JSON string, which is also a JavaScript literal; that is why the
    // placeholders stand without quotes in the template.
    replace_all(script, "@LABEL@", dump(std::string(label)));
    replace_all(script, "@HANDLER@", dump(BRIDGE_HANDLER));
    replace_all(script, "@TOKEN@", dump(std::string(token)));
    return script;
}

std::expected<PageCall, std::string> read_page_message(std::string_view text, std::string_view token) {
    // Runs only on a refusal. With a readable command save the text starts "命令 save "; otherwise
    // `unnamed` is given whole.
    auto named = [&](std::string_view what, std::string_view unnamed) {
        auto command = command_of(text);
        return std::unexpected(command ? "命令 " + *command + " " + std::string(what) : std::string(unnamed));
    };
    if (text.size() > MESSAGE_LIMIT)
        return named("的消息超过 64 MiB，未执行", "页面发来的命令消息超过 64 MiB，未执行");
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        // The parser refuses a lone surrogate like any syntax error; this second look at the text
        // only picks the more exact message.
        if (has_lone_surrogate(text))
            return named("的参数含有无效文本（不成对的代理字符），未执行", "页面发来的命令含有无效文本（不成对的代理字符），未执行");
        return named("的消息无法解析，未执行", "页面发来的命令消息无法解析，未执行");
    }
    auto invalid = std::unexpected(std::string("页面发来的命令消息无效，未执行"));
    if (!message.is_object()) return invalid;
    auto t = message.find("token");
    auto cmd = message.find("cmd");
    auto args = message.find("args");
    // The type is tested before get_ref, which throws on a value that is not a string. A missing,
    // non-string or different token gets the same general text, before anything about the
    // arguments is reported.
    if (t == message.end() || !t->is_string() || t->get_ref<const std::string&>() != token) return invalid;
    if (cmd == message.end() || !cmd->is_string()) return invalid;
    std::string command = cmd->get<std::string>();
    if (args == message.end() || !args->is_object())
        return std::unexpected("命令 " + support::utf8::repair(command) + " 的参数必须是对象，未执行");
    return PageCall{std::move(command), std::move(*args)};
}

// Gives {"ok":true,"value":…}; the script's unwrap returns the value when ok is true and throws it
// otherwise, which rejects the page's promise.
std::string reply_text(bool ok, const Payload& value) { return dump(Payload{{"ok", ok}, {"value", value}}); }

ReplyDelivery reply_delivery(bool ok, const Payload& value, std::uint64_t id) {
    std::string text = reply_text(ok, value);
    if (text.size() <= REPLY_PART_BYTES) return {{}, std::move(text)};
    ReplyDelivery delivery;
    const std::string head = "window.__QV_SHELL__&&window.__QV_SHELL__.part(" + std::to_string(id) + ",";
    for (std::size_t at = 0; at < text.size();) {
        // An ASCII text of 600 KiB is cut into pieces of 256, 256 and 88 KiB. The escaping below
        // can make the scripts themselves longer than REPLY_PART_BYTES.
        std::size_t end = std::min(text.size(), at + REPLY_PART_BYTES);
        // Each piece is whole UTF-8: the serializer's output is, and a cut
        // never falls on a continuation byte.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        // The piece, itself JSON text, is escaped once more as a string literal. The page appends
        // pieces as they arrive, with no index, so the scripts must run in the order of this
        // vector.
        delivery.parts.push_back(head + dump(text.substr(at, end - at)) + ");");
        at = end;
    }
    // There is no "ok" here: the numeric "parts" field tells the script this is not a whole reply.
    // It settles once `count` pieces are in, whether they came before or after this text.
    delivery.reply = dump(Payload{{"parts", id}, {"count", delivery.parts.size()}});
    return delivery;
}

std::string event_script(std::string_view event, const Payload& payload) {
    return "window.__QV_SHELL__&&window.__QV_SHELL__.dispatch(" +
           dump(Payload{{"event", std::string(event)}, {"payload", payload}}) + ");";
}

std::optional<std::string> origin_of(std::string_view uri) {
    auto colon = uri.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme(uri.substr(0, colon));
    if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    auto rest = uri.substr(colon + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return std::nullopt;
    std::string host(authority);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme + "://" + host;
}

bool valid_event_name(std::string_view name) {
    // all_of is true for an empty range, so the empty name needs its own test.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::string random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may give fewer bytes than asked, or -1 when a signal interrupts it; only bytes
    // received move `got`, and the loop asks for the rest.
    while (got < sizeof bytes) {
        auto n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    // High half first: the byte 0xA7 becomes "a7", so 16 bytes give 32 digits.
    for (unsigned char b : bytes) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

} // namespace shell::gtk
