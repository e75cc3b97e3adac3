// A process and its descendants (the WebKit processes), read from /proc,
// and what they cost together.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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

// The tree's proportional set size in MiB.
inline double pss_mib(pid_t root) {
    double kib = 0;
    for (pid_t pid : process_tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string key; rollup >> key;) {
            if (key == "Pss:") {
                double value = 0;
                rollup >> value;
                kib += value;
                break;
            }
        }
    }
    return kib / 1024;
}

} // namespace bench_support
