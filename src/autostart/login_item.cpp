// The login item as the desktop sees it: an XDG autostart entry. Enabling
// writes the whole entry; disabling keeps it and adds Hidden=true, which is
// also what desktop settings write when the user switches an item off.
#include <unistd.h>

#include <pwd.h>

#include <cstdlib>
#include <sstream>

#include "autostart/autostart.h"
#include "support/atomic_file.h"
#include "support/error_text.h"

namespace autostart::login_item {

namespace {

constexpr std::string_view GROUP = "[Desktop Entry]";
constexpr std::string_view REFUSED = "系统未接受登录项变更，请在系统设置的登录项中检查";

std::expected<std::filesystem::path, std::string> config_home() {
    // A relative XDG_CONFIG_HOME is invalid and ignored, like an unset one.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home) / ".config";
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir && *user->pw_dir == '/')
        return std::filesystem::path(user->pw_dir) / ".config";
    return std::unexpected(std::string("无法确定登录用户"));
}

// A string value of an entry: backslash and control characters escaped.
std::string string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// One Exec argument: quoted when it holds a reserved character, with ", `, $
// and \ escaped inside the quotes; % is a field code, so it is doubled.
std::string exec_argument(std::string_view argument) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    if (quote) out += '"';
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quote) out += '"';
    return out;
}

std::expected<std::string, std::string> read_entry(const std::filesystem::path& path) {
    auto text = support::read_file(path);
    if (!text) return std::unexpected(std::string(REFUSED));
    return *text;
}

std::expected<void, std::string> write_entry(const std::filesystem::path& path, std::string_view text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(support::system_error_text(ec));
    if (auto written = support::replace_file(path, text); !written)
        return std::unexpected(written.error().message);
    return {};
}

// The lines of the main group without any Hidden key, and the rest as it is.
struct Lines {
    std::vector<std::string> main;
    std::vector<std::string> rest;
    bool hidden = false;
};
Lines split(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    std::string line;
    enum { before, in_main, after } where = before;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') where = line == GROUP ? in_main : (where == before ? before : after);
        if (where == in_main && line.starts_with("Hidden")) {
            auto eq = line.find('=');
            if (eq != std::string::npos && line.find_first_not_of(' ', 6) == eq) {
                auto value = line.substr(eq + 1);
                auto start = value.find_first_not_of(' ');
                auto end = value.find_last_not_of(' ');
                lines.hidden = start != std::string::npos && value.substr(start, end - start + 1) == "true";
                continue;
            }
        }
        (where == after ? lines.rest : lines.main).push_back(line);
    }
    return lines;
}

} // namespace

std::expected<std::filesystem::path, std::string> entry_path(std::string_view label) {
    // The label comes from a file on disk: it must stay a single file name.
    if (label.empty() || label.find('/') != std::string_view::npos || label == "." || label == "..")
        return std::unexpected(std::string(REFUSED));
    auto home = config_home();
    if (!home) return std::unexpected(home.error());
    return *home / "autostart" / (std::string(label) + ".desktop");
}

std::string exec_line(std::string_view executable) {
    return string_value(exec_argument(executable) + " " + std::string(FROM_AUTOSTART));
}

std::expected<void, std::string> enable(std::string_view label, std::string_view executable) {
    auto path = entry_path(label);
    if (!path) return std::unexpected(path.error());
    std::string text = std::string(GROUP) + "\nType=Application\nName=Nimbrett待办\nExec=" + exec_line(executable) +
                       "\nTerminal=false\n";
    return write_entry(*path, text);
}

std::expected<void, std::string> disable(std::string_view label) {
    auto path = entry_path(label);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) return {};
    auto text = read_entry(*path);
    if (!text) return std::unexpected(text.error());
    auto lines = split(*text);
    std::string out;
    for (const auto& line : lines.main) out += line + "\n";
    out += "Hidden=true\n";
    for (const auto& line : lines.rest) out += line + "\n";
    return write_entry(*path, out);
}

std::expected<bool, std::string> disabled(std::string_view label) {
    auto path = entry_path(label);
    if (!path) return std::unexpected(std::string("无法核对系统登录项状态，请稍后重试"));
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) return false;
    auto text = support::read_file(*path);
    if (!text) return std::unexpected(std::string("无法核对系统登录项状态，请稍后重试"));
    return split(*text).hidden;
}

} // namespace autostart::login_item
