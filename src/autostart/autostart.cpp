/*
 * Keeps a login item in two places that have to agree: a property list in the agent folder, naming
 * a label and a program, and the desktop's autostart entry for that label. Changes go through
 * mac::set, which holds WRITE while set_locked reads the lists already there, writes or archives
 * them and switches the entries. It then answers with a fresh mac::status, so callers get the
 * state read back, not the one they asked for. mac::status takes no lock and compares the first
 * list it finds with LABEL and the running executable; reconcile feeds a mismatch back into
 * mac::set.
 */
#include "autostart/autostart.h"

#include <plist/plist.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "support/atomic_file.h"
#include "support/breakable_lock.h"
#include "support/error_text.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace autostart {

void to_json(nlohmann::json& j, const Status& s) {
    j = nlohmann::json{{"enabled", s.enabled}, {"needsRepair", s.needs_repair}, {"message", s.message}};
}
// nlohmann::ordered_json is a type of its own and needs its own overload; keep its keys the same
// as those above.
void to_json(nlohmann::ordered_json& j, const Status& s) {
    j = nlohmann::ordered_json{{"enabled", s.enabled}, {"needsRepair", s.needs_repair}, {"message", s.message}};
}

namespace {

// The current file first, then the names earlier versions wrote.
constexpr std::array<std::string_view, 5> CANDIDATES = {
    "com.quorvan.fesk.autostart.plist", "Nimbrett待办.plist", "QuorvanFesk.plist",
    "quorvan_fesk.plist", "DORVY 待办.plist",
};
// File names compared whole in mac::registered. The running executable's name must be among them:
// otherwise the list that write_agent writes is refused as foreign when set_locked reads the
// status back.
constexpr std::array<std::string_view, 3> OWN_EXECUTABLES = {"quorvan_fesk", "dorvy-todo", "dorvy_todo"};

constexpr std::string_view OFF = "关闭时不会在登录后自动启动。";
constexpr std::string_view ON = "已开启，下次登录时启动。";
constexpr std::string_view STOPPED = "已在系统中停用，可重新勾选开启。";
constexpr std::string_view OUTDATED = "启动项指向旧版本，请点击修复。";

support::BreakableLock WRITE;

// Must yield the first name in CANDIDATES, or mac::status would not find the list that write_agent
// has just written.
std::filesystem::path target_file(const std::filesystem::path& folder) {
    return folder / (std::string(LABEL) + ".plist");
}

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Takes a null node, which is what libplist returns for a missing key, so callers can pass a
// lookup straight in. libplist hands out a copy of the text, which is freed here.
std::optional<std::string> string_value(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* raw = nullptr;
    plist_get_string_val(node, &raw);
    if (!raw) return std::nullopt;
    std::string text(raw);
    std::free(raw);
    return text;
}

// Nodes put into a dictionary or array belong to it from then on, so only the root has an owner
// here and frees the whole tree. The program comes first in ProgramArguments because
// mac::registered reads it back from index 0.
std::string agent_xml(std::string_view program) {
    Plist dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "Label", plist_new_string(std::string(LABEL).c_str()));
    plist_t arguments = plist_new_array();
    plist_array_append_item(arguments, plist_new_string(std::string(program).c_str()));
    plist_array_append_item(arguments, plist_new_string(std::string(FROM_AUTOSTART).c_str()));
    plist_dict_set_item(dict.get(), "ProgramArguments", arguments);
    plist_dict_set_item(dict.get(), "RunAtLoad", plist_new_bool(1));
    plist_dict_set_item(dict.get(), "ProcessType", plist_new_string("Interactive"));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict.get(), &xml, &length);
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

// Whether the file's metadata can be read at all.
bool present(const std::filesystem::path& file) {
    // The status call follows links, so a link whose target is gone counts as absent, just like a
    // missing file.
    std::error_code ec;
    (void)std::filesystem::status(file, ec);
    return !ec;
}

struct Existing {
    std::filesystem::path file;
    mac::Registered agent;
};

// Every candidate file that is there, read before anything changes: one
// unreadable or foreign file stops the whole change.
std::expected<std::vector<Existing>, std::string> existing_agents(const std::filesystem::path& folder) {
    std::vector<Existing> found;
    for (auto name : CANDIDATES) {
        auto file = folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
        if (!present(file)) continue;
        auto agent = mac::registered(file);
        if (!agent) return std::unexpected(agent.error());
        if (*agent) found.push_back({file, **agent});
    }
    return found;
}

// Moved aside under a new name, never deleted: "x.plist" becomes
// "x.plist.disabled-{uuid}".
std::expected<void, std::string> archive(const std::filesystem::path& file) {
    auto archived = file;
    // The new ending takes the file out of CANDIDATES, so later reads pass it by. The fresh
    // identifier keeps a second archive of the same name from replacing the first, as a rename
    // would.
    archived.replace_extension(".plist.disabled-" + support::new_uuid());
    std::error_code ec;
    std::filesystem::rename(file, archived, ec);
    if (ec) return std::unexpected("无法归档原启动项：" + support::system_error_text(ec));
    support::flush_folder_after_rename(archived);
    return {};
}

std::expected<void, std::string> write_agent(const std::filesystem::path& target, std::string_view program) {
    if (!target.has_parent_path()) return std::unexpected(std::string("启动项目录无效"));
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(support::system_error_text(ec));
    if (auto written = support::replace_file(target, agent_xml(program)); !written)
        return std::unexpected(written.error().message);
    return {};
}

// Call only with WRITE held. The existing lists are read before the first write, so an error there
// leaves everything as it was; a later error returns at once and does not undo the steps already
// done.
std::expected<Status, std::string> set_locked(const shell::App& app, bool enabled) {
    auto folder = mac::directory(app);
    if (!folder) return std::unexpected(folder.error());
    bool test_mode = app.test_mode();
    auto target = target_file(*folder);
    auto existing = existing_agents(*folder);
    if (!existing) return std::unexpected(existing.error());

    if (enabled) {
        auto program = mac::current_executable();
        if (!program) return std::unexpected(program.error());
        // A copy run from a mounted disk image or a translocated copy is gone
        // by the next login.
        if (!test_mode && (program->starts_with("/Volumes/") || program->contains("/AppTranslocation/")))
            return std::unexpected(std::string("请先将Nimbrett待办安装到“应用程序”，再开启开机启动。"));
        if (auto written = write_agent(target, *program); !written) return std::unexpected(written.error());
        if (auto on = mac::system_toggle(LABEL, true, test_mode); !on) return std::unexpected(on.error());
        for (const auto& old : *existing) {
            // When the current list was already there, it is in this snapshot too, and archiving
            // it would take away the file just written.
            if (old.file == target) continue;
            // A legacy file may carry the current label: disabling it would
            // switch off the item just enabled.
            if (old.agent.label != LABEL)
                if (auto off = mac::system_toggle(old.agent.label, false, test_mode); !off)
                    return std::unexpected(off.error());
            if (auto moved = archive(old.file); !moved) return std::unexpected(moved.error());
        }
    } else {
        // The entry goes off before its list is archived: if switching fails, the list stays in
        // place and a retry can still read the label from it.
        for (const auto& old : *existing) {
            if (auto off = mac::system_toggle(old.agent.label, false, test_mode); !off)
                return std::unexpected(off.error());
            if (auto moved = archive(old.file); !moved) return std::unexpected(moved.error());
        }
        // Covers an entry under the current label that no list named, for example when the folder
        // held none.
        if (auto off = mac::system_toggle(LABEL, false, test_mode); !off) return std::unexpected(off.error());
    }
    return mac::status(app);
}

} // namespace

namespace mac {

std::expected<std::filesystem::path, std::string> directory(const shell::App& app) {
    auto data = app.app_data_dir();
    if (!data) return std::unexpected(data.error());
    return *data / "LaunchAgents";
}

std::expected<std::string, std::string> current_executable() {
    std::error_code ec;
    // Resolving links gives one spelling of the path however the program was started; mac::status
    // compares it as text with the path stored in the list.
    auto path = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return std::unexpected(support::system_error_text(ec));
    return support::utf8::repair(path.native());
}

std::expected<std::optional<Registered>, std::string> registered(const std::filesystem::path& file) {
    if (!present(file)) return std::optional<Registered>{};
    auto bytes = support::read_file(file);
    if (!bytes) return std::unexpected("启动项无法读取：" + bytes.error());
    plist_t parsed = nullptr;
    plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &parsed);
    Plist root(parsed);
    // A failed parse leaves the pointer null, so this is the check for malformed content.
    if (!root) return std::unexpected(std::string("启动项无法读取：不是有效的属性列表"));
    if (plist_get_node_type(root.get()) != PLIST_DICT) return std::unexpected(std::string("启动项格式无效"));
    auto label = string_value(plist_dict_get_item(root.get(), "Label"));
    if (!label) return std::unexpected(std::string("启动项缺少标识"));
    plist_t arguments = plist_dict_get_item(root.get(), "ProgramArguments");
    std::optional<std::string> program;
    if (arguments && plist_get_node_type(arguments) == PLIST_ARRAY && plist_array_get_size(arguments) > 0)
        program = string_value(plist_array_get_item(arguments, 0));
    if (!program) return std::unexpected(std::string("启动项缺少程序路径"));
    auto name = std::filesystem::path(*program).filename().native();
    bool own = false;
    for (auto candidate : OWN_EXECUTABLES) own = own || name == candidate;
    if (!own) return std::unexpected(std::string("发现同名但不属于Nimbrett待办的启动项，请先在系统设置中检查"));
    return Registered{*label, *program};
}

std::expected<void, std::string> system_toggle(std::string_view label, bool enable, bool test_mode) {
    // Returns before anything touches the real desktop entry of the user running the tests.
    if (test_mode) return {};
    if (!enable) return login_item::disable(label);
    auto program = current_executable();
    if (!program) return std::unexpected(program.error());
    return login_item::enable(label, *program);
}

std::expected<Status, std::string> status(const shell::App& app) {
    auto folder = directory(app);
    if (!folder) return std::unexpected(folder.error());
    auto program = current_executable();
    if (!program) return std::unexpected(program.error());
    std::optional<Registered> found;
    // The first hit wins, so the current file hides older ones. Names after it are not read here,
    // whereas existing_agents reads them all: a foreign file further down can stop a change while
    // the status still succeeds.
    for (auto name : CANDIDATES) {
        auto agent = registered(*folder / std::filesystem::path(std::u8string(name.begin(), name.end())));
        if (!agent) return std::unexpected(agent.error());
        if (*agent) {
            found = std::move(*agent);
            break;
        }
    }
    if (!found) return Status{false, false, std::string(OFF)};
    bool disabled = false;
    if (!app.test_mode()) {
        // Asks about the label found, not LABEL, since an older list may have its entry under
        // another name.
        auto read = login_item::disabled(found->label);
        if (!read) return std::unexpected(read.error());
        disabled = *read;
    }
    // With LABEL and /old/quorvan_fesk in the list while /new/quorvan_fesk runs, this is false:
    // the item counts as enabled but in need of repair, unless the desktop has disabled it.
    bool exact = found->program == *program && found->label == LABEL;
    if (disabled) return Status{false, !exact, std::string(STOPPED)};
    return Status{true, !exact, std::string(exact ? ON : OUTDATED)};
}

std::expected<Status, std::string> set(const shell::App& app, bool enabled) {
    // The guard lives until the return, so the status that set_locked reads back is still covered
    // by the lock.
    auto guard = WRITE.lock("启动项正在恢复，请重试");
    if (!guard) return std::unexpected(guard.error());
    return set_locked(app, enabled);
}

} // namespace mac

void reconcile(shell::App& app) {
    auto current = mac::status(app);
    // An item switched off in the desktop stays off even when it is outdated, since the repair
    // would enable it again. A status that cannot be read ends here without a message.
    if (!current || !current->enabled || !current->needs_repair) return;
    if (auto repaired = mac::set(app, true); !repaired)
        std::fprintf(stderr, "开机启动路径未修复：%s\n", repaired.error().c_str());
}

std::expected<Status, std::string> autostart_set(shell::App& app, bool enabled) { return mac::set(app, enabled); }
std::expected<Status, std::string> autostart_status(shell::App& app) { return mac::status(app); }
std::expected<bool, std::string> set_autostart_enabled(shell::App& app, bool enabled) {
    auto status = mac::set(app, enabled);
    if (!status) return std::unexpected(status.error());
    return status->enabled;
}
std::expected<bool, std::string> get_autostart_enabled(shell::App& app) {
    auto status = mac::status(app);
    if (!status) return std::unexpected(status.error());
    return status->enabled;
}

} // namespace autostart
