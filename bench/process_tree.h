// A process and its descendants (the WebKit processes), read from /proc,
// and what they cost together.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench_support {

inline std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            auto close = line.rfind(')');
            if (close == std::string::npos || close + 4 > line.size()) continue;
            if (std::atoi(line.c_str() + close + 4) == tree[i]) tree.push_back(std::stoi(name));
        }
    return tree;
}

// The processes' proportional set size in MiB, or the part of it the
// given smaps_rollup fields count.
inline double pss_mib(const std::vector<pid_t>& processes, std::initializer_list<std::string_view> fields = {"Pss:"}) {
    double kib = 0;
    for (pid_t pid : processes) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string key; rollup >> key;)
            if (std::ranges::find(fields, key) != fields.end()) {
                double value = 0;
                rollup >> value;
                kib += value;
            }
    }
    return kib / 1024;
}

// The tree's proportional set size in MiB.
inline double pss_mib(pid_t root) { return pss_mib(process_tree(root)); }

// The part of it no other program shares: anonymous memory and the shared
// memory between the tree's own processes. Unlike the whole, it does not
// fall when other programs map the same libraries.
inline double own_pss_mib(pid_t root) { return pss_mib(process_tree(root), {"Pss_Anon:", "Pss_Shmem:"}); }

// User plus system time in clock ticks from a stat file: /proc/<pid>/stat
// for a process (all its threads), /proc/<pid>/task/<tid>/stat for a thread.
inline long long cpu_ticks(const std::filesystem::path& stat_file) {
    std::ifstream stat(stat_file);
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 13; ++i) fields >> field;
    long long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

inline long long cpu_ticks(pid_t pid) { return cpu_ticks("/proc/" + std::to_string(pid) + "/stat"); }

// The same, of the whole tree.
inline long long tree_cpu_ticks(pid_t root) {
    long long ticks = 0;
    for (pid_t pid : process_tree(root)) ticks += cpu_ticks(pid);
    return ticks;
}

// The kind of a process of the tree: the root itself, one of WebKit's
// (its web or network process), or anything else it started.
enum class ProcessKind { Root, Web, Network, Other };

inline ProcessKind process_kind(pid_t pid, pid_t root) {
    if (pid == root) return ProcessKind::Root;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("WebKitWebProc")) return ProcessKind::Web;
    if (name.starts_with("WebKitNetwork")) return ProcessKind::Network;
    return ProcessKind::Other;
}

// Where the tree's memory lies: the PSS of the root, of its web processes
// together, and of the rest, in MiB, and how many web processes there are.
struct TreeShares {
    double root = 0, web = 0, rest = 0;
    int web_processes = 0;
};

inline TreeShares tree_shares(pid_t root) {
    TreeShares shares;
    for (pid_t pid : process_tree(root)) {
        double pss = pss_mib(std::vector<pid_t>{pid});
        switch (process_kind(pid, root)) {
        case ProcessKind::Root: shares.root += pss; break;
        case ProcessKind::Web:
            shares.web += pss;
            ++shares.web_processes;
            break;
        default: shares.rest += pss;
        }
    }
    return shares;
}

// What a mapping of /proc/<pid>/smaps holds, by its path or name: the
// allocator's heaps, the engine's and the graphics stack's code, fonts, the
// shared memory between the processes, the stacks, the rest.
inline std::string mapping_kind(std::string_view path) {
    auto has = [&](std::string_view part) { return path.find(part) != std::string_view::npos; };
    if (path.empty()) return "anon";
    if (path == "[heap]") return "heap";
    if (path.starts_with("[stack") || path.starts_with("[anon:stack") || path.starts_with("[anon: stack")) return "stack";
    if (path.starts_with("[anon:")) return std::string(path);
    if (path.starts_with("[")) return "kernel";
    if (has("/memfd:") || path.starts_with("/dev/shm") || has("SYSV") || path.starts_with("/memfd:")) return "shmem";
    if (has("libwebkit") || has("libjavascriptcore")) return "engine code";
    if (has("libgallium") || has("libLLVM") || has("/dri/") || has("libGL") || has("libEGL") || has("libgbm") ||
        has("libglapi") || has("libepoxy") || has("libdrm"))
        return "GL code";
    if (has("/fonts/") || path.ends_with(".ttf") || path.ends_with(".otf") || path.ends_with(".ttc") ||
        has("fontconfig"))
        return "fonts";
    if (has(".so")) return "other code";
    if (path.starts_with("/dev/")) return "devices";
    return "other files";
}

// A process's memory in KiB by mapping kind (mapping_kind) and by the
// mappings' own paths. The private part is what the process adds to the
// tree: the pages of the libraries it shares with the other processes count
// in its PSS only in part, and those were there before it. Of that, the
// dirty pages are its own for good (heaps, relocated library data); the
// clean ones are file pages only it has touched so far.
struct MappingUse {
    long pss = 0, private_dirty = 0, private_clean = 0;
};

struct MappingShares {
    std::map<std::string, MappingUse> by_kind, by_path;
};

inline MappingShares mapping_shares(pid_t pid) {
    MappingShares shares;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string kind, path;
    for (std::string line; std::getline(smaps, line);) {
        auto colon = line.find(':');
        bool field = colon != std::string::npos && colon < line.find(' ');
        if (!field) {
            // A mapping's header: address range, permissions, offset, device, inode, path.
            std::istringstream header(line);
            std::string skip;
            for (int i = 0; i < 5; ++i) header >> skip;
            path.clear();
            std::getline(header >> std::ws, path);
            kind = mapping_kind(path);
            continue;
        }
        std::string_view key(line.data(), colon);
        long MappingUse::*field_of = key == "Pss"             ? &MappingUse::pss
                                     : key == "Private_Dirty" ? &MappingUse::private_dirty
                                     : key == "Private_Clean" ? &MappingUse::private_clean
                                                              : nullptr;
        if (!field_of) continue;
        long kib = std::atol(line.c_str() + colon + 1);
        shares.by_kind[kind].*field_of += kib;
        shares.by_path[path.empty() ? "anon" : path].*field_of += kib;
    }
    return shares;
}

} // namespace bench_support
