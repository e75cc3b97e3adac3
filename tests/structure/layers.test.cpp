// Each module's DEPS name every module whose headers it includes; the build
// checks that those DEPS form layers without a cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Module {
    std::string name;
    fs::path folder;
    std::set<fs::path> sources;
    std::set<std::string> deps;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

std::vector<Module> read_modules() {
    std::vector<Module> modules;
    std::ifstream in(QV_MODULE_DEPS_FILE);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
        fields.resize(4);
        Module m{fields[0], fs::path(fields[1]), {}, {}};
        for (const auto& s : split(fields[2], ';')) m.sources.insert(fs::path(s));
        for (const auto& d : split(fields[3], ';')) m.deps.insert(d);
        modules.push_back(std::move(m));
    }
    return modules;
}

// The module a file under src/ belongs to: the one that compiles it (or the
// source file of the same name, for a header), else the one whose folder
// holds it most closely.
class Owners {
public:
    explicit Owners(const std::vector<Module>& modules) : modules_(modules) {}

    const Module* of(const fs::path& file) const {
        fs::path source = file;
        for (const char* ext : {".cpp", ".c"}) {
            source.replace_extension(ext);
            for (const auto& m : modules_)
                if (m.sources.contains(source)) return &m;
        }
        const Module* best = nullptr;
        std::size_t best_length = 0;
        for (const auto& m : modules_) {
            auto folder = m.folder.string() + "/";
            if (file.string().starts_with(folder) && folder.size() > best_length) {
                best = &m;
                best_length = folder.size();
            }
        }
        return best;
    }

private:
    const std::vector<Module>& modules_;
};

TEST(Layers, EveryIncludeOfAnotherModuleIsInTheIncludersDeps) {
    auto modules = read_modules();
    ASSERT_GT(modules.size(), 10u) << "no module table at " << QV_MODULE_DEPS_FILE;
    Owners owners(modules);
    const fs::path src = QV_SOURCE_DIR;
    const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");

    std::vector<std::string> missing;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
        const Module* includer = owners.of(entry.path());
        if (!includer) continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            fs::path target = src / match[1].str();
            if (!fs::exists(target.parent_path())) continue; // a system or generated folder
            const Module* included = owners.of(target);
            if (!included || included == includer || includer->deps.contains(included->name)) continue;
            missing.push_back(fs::relative(entry.path(), src).string() + " includes " + match[1].str() + " of " +
                              included->name + ", which is not among " + includer->name + "'s DEPS");
        }
    }
    for (const auto& m : missing) ADD_FAILURE() << m;
}

// The GTK shell is the application's alone: the modules reach the desktop's
// services through the bridges, and the bridges know nothing above them.
TEST(Layers, OnlyTheApplicationLinksTheGtkShellAndTheBridgesStandOnSupport) {
    auto modules = read_modules();
    ASSERT_GT(modules.size(), 10u) << "no module table at " << QV_MODULE_DEPS_FILE;
    for (const auto& m : modules) {
        if (m.name != "qv_app")
            EXPECT_FALSE(m.deps.contains("qv_shell_gtk")) << m.name << " links the GTK shell";
        if (m.name != "qv_bridges") continue;
        for (const auto& dep : m.deps)
            EXPECT_TRUE(!dep.starts_with("qv_") || dep == "qv_support")
                << "the bridges depend on " << dep << ", which is above them";
    }
}

// The shell's interface is plain types and interfaces: what implements it
// (the GTK shell, the bridges) may include it, never the other way round.
TEST(Layers, TheShellsInterfaceDependsOnNoImplementation) {
    auto modules = read_modules();
    ASSERT_GT(modules.size(), 10u) << "no module table at " << QV_MODULE_DEPS_FILE;
    auto shell = std::ranges::find(modules, std::string("qv_shell"), &Module::name);
    ASSERT_NE(shell, modules.end());
    for (const char* implementation : {"qv_shell_gtk", "qv_bridges"})
        EXPECT_FALSE(shell->deps.contains(implementation)) << "the shell's interface depends on " << implementation;
}

// Inside the GTK shell the folders (windows, keys, menus) include each other
// without a loop, so that each may be read with only those below it.
TEST(Layers, TheGtkShellsFoldersIncludeEachOtherWithoutALoop) {
    const fs::path root = fs::path(QV_SOURCE_DIR) / "shell" / "gtk";
    const std::regex include(R"re(^\s*#\s*include\s+"shell/gtk/([^/"]+)/)re");
    std::map<std::string, std::set<std::string>> edges;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        auto folder = fs::relative(entry.path(), root).begin()->string();
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            if (std::regex_search(line, match, include) && match[1].str() != folder)
                edges[folder].insert(match[1].str());
        }
    }
    ASSERT_FALSE(edges.empty()) << "no includes read under " << root;
    // Depth-first: a folder met again while it is still being visited closes a loop.
    std::map<std::string, int> state; // 1 visiting, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        state[folder] = 1;
        path.push_back(folder);
        for (const auto& next : edges[folder]) {
            if (state[next] == 1) {
                std::string loop;
                for (auto at = std::ranges::find(path, next); at != path.end(); ++at) loop += *at + " -> ";
                ADD_FAILURE() << "the folders include each other: " << loop << next;
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        state[folder] = 2;
    };
    for (const auto& [folder, targets] : edges)
        if (state[folder] == 0) visit(folder);
}

} // namespace
