// How a start of the program becomes the shell: the environment the web
// processes inherit, the display, and a later start's hand-over of its
// arguments to the instance already running.
#include "shell/gtk/windows/gtk_shell.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/fd.h"
#include "support/user_environment.h"
#include "support/utf8.h"

namespace shell {

std::expected<std::unique_ptr<Application>, std::string> Builder::build(ShellContext context) && {
    if (!g_application_id_is_valid(context.identifier.c_str()))
        return std::unexpected("invalid application identifier: " + context.identifier);
    if (!context.pages) return std::unexpected(std::string("no page table"));
    if (!handler_) return std::unexpected(std::string("no command handler"));
    // What follows is set for the web processes, through the environment
    // they inherit, never over the user's own choice; programs started for
    // the user get the user's environment back.
    auto unless_given = [](const char* name, const char* value) {
        if (!std::getenv(name)) support::set_for_web_processes(name, value);
    };
    // The pages are small and mostly text: their tiles are painted on the
    // CPU, which holds a widget to a fraction of the memory painting on the
    // GPU costs it and paints them no slower. WebKit reads this once, in each
    // web process it starts; set before GTK starts a thread.
    unless_given("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
    // Each view would otherwise paint on a pool of its own (half the cores,
    // up to eight threads, each with its own allocation pool): with twenty
    // widgets that is over a hundred threads for a few small tiles. Painted
    // where the web process lays the pages out instead, a widget costs less
    // memory and the widgets start no slower.
    unless_given("WEBKIT_SKIA_CPU_PAINTING_THREADS", "0");
    // Most of a page's script runs a few times while the page starts and
    // then rests; compiled to machine code after the engine's usual few
    // hundred runs, that code would stay in the web process for every open
    // widget (≈3 MiB each). Only code that keeps running is compiled.
    unless_given("JSC_thresholdForJITAfterWarmUp", "100000");
    unless_given("JSC_thresholdForJITSoon", "100000");
    // The web process takes and frees buffers of a widget's size: its
    // tiles, its compositor's targets. glibc raises its mapping threshold to
    // each mapped block freed, after which such buffers come from the
    // threads' allocation pools and the room they leave stays there; a fixed
    // threshold keeps them mapped and gives them back when they are freed.
    // 260 KiB lies above the rasteriser's 64 KiB and 142 KiB working blocks,
    // taken and freed with every frame, which a lower threshold would map
    // and unmap each time (twenty widgets then start ten times slower). This
    // process read its own settings when it started: the change reaches
    // only the processes it starts.
    if (!std::getenv("MALLOC_MMAP_THRESHOLD_")) {
        const char* given = std::getenv("GLIBC_TUNABLES");
        support::set_for_web_processes("GLIBC_TUNABLES",
                                       support::with_tunable(given ? given : "", "glibc.malloc.mmap_threshold", "266240"));
    }
    // Without a display GTK would end the process itself (status 1, no word
    // of ours) once the loop starts; opening it now makes it a build failure.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* name = gdk_get_display_arg_name();
        return std::unexpected("cannot open display: " + std::string(name ? name : "DISPLAY is not set"));
    }
    return std::make_unique<gtk::GtkShell>(std::move(*this), std::move(context));
}

namespace {

// A later start's hand-over speaks to the session bus on a socket of its own,
// written and read on this thread: the bus's authentication, its Hello and
// the running instance's CommandLine call go out in one write, and the only
// wait is for the instance's answer. The toolkit's own connection would add a
// worker thread, and its launcher half a dozen round trips (one of them
// through the instance's main loop) before the call; each is a wake-up that
// a loaded machine makes late.

constexpr std::uint8_t METHOD_CALL = 1, METHOD_RETURN = 2, METHOD_ERROR = 3;
constexpr std::uint8_t NO_AUTO_START = 0x2;
constexpr std::uint8_t FIELD_PATH = 1, FIELD_INTERFACE = 2, FIELD_MEMBER = 3, FIELD_REPLY_SERIAL = 5,
                       FIELD_DESTINATION = 6, FIELD_SIGNATURE = 8;
constexpr std::uint32_t HELLO_SERIAL = 1, COMMAND_LINE_SERIAL = 2;
constexpr bool BIG_ENDIAN_HOST = std::endian::native == std::endian::big;

// Values in the bus's wire format, in this host's byte order, each aligned
// from the start of the buffer (a message's header and its body each start
// on 8 bytes).
class Wire {
public:
    void align(std::size_t to) { bytes_.resize((bytes_.size() + to - 1) / to * to, '\0'); }
    void byte(std::uint8_t value) { bytes_ += static_cast<char>(value); }
    void u32(std::uint32_t value) {
        align(4);
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void string(std::string_view text) { // also an object path
        u32(static_cast<std::uint32_t>(text.size()));
        bytes_ += text;
        byte(0);
    }
    void signature(std::string_view text) {
        byte(static_cast<std::uint8_t>(text.size()));
        bytes_ += text;
        byte(0);
    }
    // An array: `elements` writes them, each starting on `alignment`; the
    // length counts from the first element.
    template <class Elements> void array(std::size_t alignment, Elements elements) {
        u32(0);
        std::size_t length_at = bytes_.size() - 4;
        align(alignment);
        std::size_t first = bytes_.size();
        elements();
        auto length = static_cast<std::uint32_t>(bytes_.size() - first);
        bytes_.replace(length_at, 4, reinterpret_cast<const char*>(&length), 4);
    }
    // The bytes of a C string, its terminating zero included, as the
    // toolkit's own byte strings are.
    void byte_string(std::string_view text) {
        u32(static_cast<std::uint32_t>(text.size() + 1));
        bytes_ += text;
        byte(0);
    }
    [[nodiscard]] const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

struct Call {
    std::uint32_t serial;
    std::uint8_t flags;
    std::string_view destination, path, interface, member, signature;
};

std::string message(const Call& call, const std::string& body) {
    Wire header;
    header.byte(BIG_ENDIAN_HOST ? 'B' : 'l');
    header.byte(METHOD_CALL);
    header.byte(call.flags);
    header.byte(1); // protocol version
    header.u32(static_cast<std::uint32_t>(body.size()));
    header.u32(call.serial);
    header.array(8, [&] {
        auto field = [&](std::uint8_t code, std::string_view type, std::string_view value) {
            header.align(8);
            header.byte(code);
            header.signature(type);
            if (type == "g") header.signature(value);
            else header.string(value);
        };
        field(FIELD_PATH, "o", call.path);
        field(FIELD_INTERFACE, "s", call.interface);
        field(FIELD_MEMBER, "s", call.member);
        field(FIELD_DESTINATION, "s", call.destination);
        if (!call.signature.empty()) field(FIELD_SIGNATURE, "g", call.signature);
    });
    header.align(8);
    return header.bytes() + body;
}

// The instance's object: its id with '.' as '/' and '-' as '_', as the
// toolkit's application exports it.
std::string object_path(std::string_view identifier) {
    std::string path = "/" + std::string(identifier);
    for (char& c : path) {
        if (c == '.') c = '/';
        else if (c == '-') c = '_';
    }
    return path;
}

// What the toolkit's launcher sends along with the arguments: the working
// directory, the (empty) options it parsed, and the desktop's startup id and,
// on Wayland, its activation token, with which the running instance may give
// the window that this start asks for the focus.
void platform_data(Wire& body) {
    body.array(8, [&] {
        char buffer[PATH_MAX];
        body.align(8);
        body.string("cwd");
        body.signature("ay");
        body.byte_string(getcwd(buffer, sizeof buffer) ? buffer : "/");
        body.align(8);
        body.string("options");
        body.signature("a{sv}");
        body.array(8, [] {});
        for (auto [key, variable] : {std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"},
                                     std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"}}) {
            const char* value = std::getenv(variable);
            if (!value || !*value || !support::utf8::is_valid(value)) continue;
            body.align(8);
            body.string(key);
            body.signature("s");
            body.string(value);
        }
    });
}

std::string command_line_call(std::string_view identifier, int argc, char** argv) {
    Wire body;
    // Where the instance would print to this start's terminal; it never does.
    body.string("/org/gtk/Application/CommandLine");
    body.array(4, [&] {
        for (int i = 0; i < argc; ++i) body.byte_string(argv[i]);
    });
    platform_data(body);
    std::string path = object_path(identifier);
    return message({COMMAND_LINE_SERIAL, NO_AUTO_START, identifier, path, "org.gtk.Application", "CommandLine",
                    "oaaya{sv}"},
                   body.bytes());
}

// The value of `key` in one address of the bus's list ("unix:path=/run/…,guid=…"),
// its escapes undone; nothing when the address has no such key.
std::optional<std::string> address_value(std::string_view address, std::string_view key) {
    auto colon = address.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    for (std::string_view rest = address.substr(colon + 1); !rest.empty();) {
        auto comma = rest.find(',');
        std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!pair.starts_with(key) || pair.size() <= key.size() || pair[key.size()] != '=') continue;
        std::string value;
        for (std::size_t i = key.size() + 1; i < pair.size(); ++i) {
            if (pair[i] != '%') {
                value += pair[i];
                continue;
            }
            unsigned char escaped = 0;
            if (i + 2 >= pair.size() ||
                std::from_chars(pair.data() + i + 1, pair.data() + i + 3, escaped, 16).ptr != pair.data() + i + 3)
                return std::nullopt;
            value += static_cast<char>(escaped);
            i += 2;
        }
        return value;
    }
    return std::nullopt;
}

// The session bus's socket: the first unix address of
// DBUS_SESSION_BUS_ADDRESS, or without that variable the runtime folder's
// bus, where the toolkit looks too. Nothing for any other kind of address;
// the full start's registration reaches the instance through it instead.
std::optional<sockaddr_un> session_bus_socket() {
    sockaddr_un socket_address{};
    socket_address.sun_family = AF_UNIX;
    auto fits = [&](const std::string& path, std::size_t offset) {
        if (path.empty() || path.size() + offset >= sizeof socket_address.sun_path) return false;
        std::memcpy(socket_address.sun_path + offset, path.data(), path.size());
        return true;
    };
    const char* addresses = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!addresses || !*addresses) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime && *runtime && fits(std::string(runtime) + "/bus", 0)) return socket_address;
        return std::nullopt;
    }
    for (std::string_view rest = addresses; !rest.empty();) {
        auto semicolon = rest.find(';');
        std::string_view address = rest.substr(0, semicolon);
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        if (!address.starts_with("unix:")) continue;
        if (auto path = address_value(address, "path"); path && fits(*path, 0)) return socket_address;
        // An abstract name starts with a zero byte.
        if (auto name = address_value(address, "abstract"); name && fits(*name, 1)) return socket_address;
    }
    return std::nullopt;
}

std::uint32_t read_u32(std::string_view bytes, std::size_t at, bool big_endian) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return big_endian != BIG_ENDIAN_HOST ? std::byteswap(value) : value;
}

struct Received {
    std::uint8_t type = 0;
    std::uint32_t reply_serial = 0;
    std::string signature;
    std::string_view body;
    bool big_endian = false;
};

// The first message of `bytes` and its length; a length of 0 while it has
// not all arrived; nothing when it does not parse.
std::optional<std::pair<Received, std::size_t>> first_message(std::string_view bytes) {
    if (bytes.size() < 16) return std::pair{Received{}, std::size_t{0}};
    Received message;
    if (bytes[0] != 'l' && bytes[0] != 'B') return std::nullopt;
    message.big_endian = bytes[0] == 'B';
    message.type = static_cast<std::uint8_t>(bytes[1]);
    std::uint64_t body_length = read_u32(bytes, 4, message.big_endian);
    std::uint64_t fields_end = 16 + std::uint64_t{read_u32(bytes, 12, message.big_endian)};
    std::uint64_t body_start = (fields_end + 7) / 8 * 8;
    // The protocol's limit on a message.
    if (body_start + body_length > (std::uint64_t{1} << 27)) return std::nullopt;
    if (bytes.size() < body_start + body_length) return std::pair{Received{}, std::size_t{0}};
    for (std::size_t at = 16; at < fields_end;) {
        at = (at + 7) / 8 * 8;
        if (at + 3 > fields_end) return std::nullopt;
        auto code = static_cast<std::uint8_t>(bytes[at]);
        std::size_t type_length = static_cast<std::uint8_t>(bytes[at + 1]);
        if (type_length != 1 || at + 4 > fields_end) return std::nullopt;
        char type = bytes[at + 2];
        at += 4;
        switch (type) {
        case 'y': at += 1; break;
        case 'u':
            at = (at + 3) / 4 * 4;
            if (at + 4 > fields_end) return std::nullopt;
            if (code == FIELD_REPLY_SERIAL) message.reply_serial = read_u32(bytes, at, message.big_endian);
            at += 4;
            break;
        case 's':
        case 'o':
            at = (at + 3) / 4 * 4;
            if (at + 4 > fields_end) return std::nullopt;
            at += 4 + std::size_t{read_u32(bytes, at, message.big_endian)} + 1;
            break;
        case 'g': {
            if (at >= fields_end) return std::nullopt;
            std::size_t length = static_cast<std::uint8_t>(bytes[at]);
            if (code == FIELD_SIGNATURE && at + 1 + length <= fields_end)
                message.signature = std::string(bytes.substr(at + 1, length));
            at += 1 + length + 1;
            break;
        }
        default: return std::nullopt;
        }
        if (at > fields_end) return std::nullopt;
    }
    message.body = bytes.substr(body_start, body_length);
    return std::pair{message, static_cast<std::size_t>(body_start + body_length)};
}

// The instance's answer to the CommandLine call: its exit status; nothing
// when the bus refused (no instance owns the name: it answers so at once, as
// the call may not start one) or the connection ended first.
std::optional<std::int32_t> command_line_answer(int fd) {
    std::string received;
    bool authenticated = false;
    for (char chunk[4096];;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        received.append(chunk, static_cast<std::size_t>(n));
        if (!authenticated) {
            auto end = received.find("\r\n");
            if (end == std::string::npos) continue;
            if (!received.starts_with("OK ")) return std::nullopt;
            received.erase(0, end + 2);
            authenticated = true;
        }
        for (;;) {
            auto first = first_message(received);
            if (!first) return std::nullopt;
            auto [reply, length] = *first;
            if (length == 0) break;
            if (reply.reply_serial == COMMAND_LINE_SERIAL && reply.type == METHOD_ERROR) return std::nullopt;
            if (reply.reply_serial == COMMAND_LINE_SERIAL && reply.type == METHOD_RETURN) {
                if (reply.signature != "i" || reply.body.size() < 4) return std::nullopt;
                return static_cast<std::int32_t>(read_u32(reply.body, 0, reply.big_endian));
            }
            received.erase(0, length);
        }
    }
}

} // namespace

std::optional<int> hand_over_to_running_instance(std::string_view identifier, int argc, char** argv) {
    auto address = session_bus_socket();
    if (!address) return std::nullopt;
    support::Fd bus(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (bus.get() < 0) return std::nullopt;
    socklen_t length = address->sun_path[0] ? sizeof *address
                                            : static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                                     std::strlen(address->sun_path + 1));
    if (connect(bus.get(), reinterpret_cast<const sockaddr*>(&*address), length) != 0) return std::nullopt;
    // The bus knows this process's user from the socket; EXTERNAL names it
    // (the decimal uid, each digit hex-encoded: '0' is 30), and the messages
    // follow BEGIN at once.
    std::string out(1, '\0');
    out += "AUTH EXTERNAL ";
    for (char digit : std::to_string(getuid())) {
        out += "3";
        out += digit;
    }
    out += "\r\nBEGIN\r\n";
    out += message({HELLO_SERIAL, 0, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", ""},
                   "");
    out += command_line_call(identifier, argc, argv);
    for (std::string_view rest = out; !rest.empty();) {
        ssize_t n = send(bus.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The running instance answers 0; anything else means it did not take them.
    auto status = command_line_answer(bus.get());
    if (!status || *status != 0) return std::nullopt;
    return 0;
}

} // namespace shell
