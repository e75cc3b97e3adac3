// What the Wayland tests read of the compositor (sway's IPC) and of the
// application's standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../shell_gtk/child.h"

namespace sway_test {

using Json = nlohmann::json;

// sway's IPC socket in the session's runtime folder.
inline std::string sway_socket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return "";
    for (const auto& entry : std::filesystem::directory_iterator(runtime))
        if (entry.path().filename().string().starts_with("sway-ipc.")) return entry.path().string();
    return "";
}

// The sway views of one process: each with its shell ("xwayland" or
// "xdg_shell") and its rectangle.
struct View {
    std::string shell;
    int x = 0, y = 0, width = 0, height = 0;
    long window = 0; // the X11 window of an XWayland view
};


inline void collect_views(const Json& node, int pid, std::vector<View>& out) {
    if (node.contains("pid") && node["pid"].is_number() && node["pid"].get<int>() == pid) {
        const Json& r = node["rect"];
        long window = node.contains("window") && node["window"].is_number() ? node["window"].get<long>() : 0;
        out.push_back({node.value("shell", ""), r["x"].get<int>(), r["y"].get<int>(), r["width"].get<int>(),
                       r["height"].get<int>(), window});
    }
    for (const char* key : {"nodes", "floating_nodes"})
        if (node.contains(key))
            for (const Json& child : node[key]) collect_views(child, pid, out);
}

inline std::vector<View> views_of(int pid) {
    std::string tree = shell_test::capture({"/usr/bin/swaymsg", "-s", sway_socket(), "-t", "get_tree", "-r"});
    std::vector<View> out;
    Json parsed = Json::parse(tree, nullptr, false);
    if (!parsed.is_discarded()) collect_views(parsed, pid, out);
    return out;
}

inline std::string describe(const std::vector<View>& views) {
    std::string out;
    for (const auto& v : views)
        out += v.shell + " " + std::to_string(v.x) + "," + std::to_string(v.y) + " " + std::to_string(v.width) + "x" +
               std::to_string(v.height) + "; ";
    return out;
}

inline bool wayland_desktop() { return std::getenv("WAYLAND_DISPLAY") && std::getenv("XDG_RUNTIME_DIR"); }

// The lines of `text` that say a native window or surface was missing.
inline std::vector<std::string> native_failures(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.find("原生") != std::string::npos &&
            (line.find("为空") != std::string::npos || line.find("不可用") != std::string::npos))
            out.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

} // namespace sway_test
