// The install of a downloaded update once every other window has closed:
// the install flag freezes commands, the store and the local server; the
// data and the running application bundle are backed up into a fresh folder
// under updates/backups; the record of the install goes to pending.json for
// the next start; the bundle is replaced by the package's and the
// application restarts from the same bundle path. When the replacement
// fails, the old bundle is put back from the backup and the settings window
// opens again on the update tab.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app_update/handshake.h"
#include "shell/app.h"

namespace app_update {

inline constexpr std::string_view BUNDLE_COPY_NAME = "Nimbrett待办.app";
inline constexpr std::string_view RECORD_NAME = "升级记录.json";
inline constexpr std::string_view PENDING_NAME = "pending.json";
inline constexpr std::string_view INCOMPLETE_NAME = "安装未完成.json";
inline constexpr std::string_view NOT_IN_BUNDLE = "请从已安装的Nimbrett待办应用中更新";
// Room the install asks for beyond three times the unpacked bundle: the
// staging copy, the backup copy and the old bundle set aside.
inline constexpr std::uint64_t SPARE_SPACE = 268'435'456;

// `updates` in the data folder (the test data folder in test mode); nothing
// is created.
[[nodiscard]] std::expected<std::filesystem::path, std::string> updates_directory(const shell::App& app);

// Called by the exit coordination when the last guarded window has gone
// with the install intent pending. Installs only when the phase is
// `awaiting-save`, a package is held and no install runs yet; the phase
// test, the flag and `installing` are one step. The work runs on the
// blocking pool; this returns at once.
void install_after_close(shell::App& app);

// The whole backup and install, on a blocking worker: nothing or the text
// shown as "更新未完成：{text}".
[[nodiscard]] std::expected<void, std::string> install_saved(shell::App& app);

// Puts the bundle copy `backup_copy` back at `bundle`: copied beside it
// first, then exchanged with the failed bundle (or, where the file system
// cannot exchange, the failed bundle set aside and one rename).
[[nodiscard]] std::expected<void, std::string> restore_bundle(const std::filesystem::path& backup_copy,
                                                              const std::filesystem::path& bundle);

// The bundle replacement: the package is unpacked into a fresh staging
// folder beside `bundle`, and the new bundle and the old one change places
// in one exchange (two renames where the file system cannot exchange). The
// old bundle is removed once the new one stands.
[[nodiscard]] std::expected<void, std::string> replace_bundle(std::span<const std::uint8_t> package,
                                                              const std::filesystem::path& bundle);

// At the start after an install that was stopped: an empty `bundle` path
// gets the new bundle from its staging folder (`prefer_new`) or the old one
// set aside, whichever there is, with a line on standard error; what the
// install left beside the bundle is removed, except the copy that runs.
void repair_interrupted_swap(const std::filesystem::path& bundle, bool prefer_new);

// A copy of a bundle folder that keeps modes and symbolic links; `to` must
// not exist.
[[nodiscard]] std::expected<void, std::string> copy_bundle(const std::filesystem::path& from,
                                                           const std::filesystem::path& to);

// Bytes an unprivileged user may still write on the file system that holds
// `folder`.
[[nodiscard]] std::expected<std::uint64_t, std::string> available_space(const std::filesystem::path& folder);

// The running executable as the process found it at start: an install
// replaces the file, and the system's own link would then name the old one.
[[nodiscard]] std::expected<std::filesystem::path, std::string> running_executable();

// What the install asks of the system. The application uses the functions
// above; tests put their own in their application's.
struct InstallSystem {
    std::function<std::expected<std::filesystem::path, std::string>()> executable = running_executable;
    std::function<std::expected<std::uint64_t, std::string>(const std::filesystem::path&)> free_space =
        available_space;
    std::function<std::expected<void, std::string>(std::span<const std::uint8_t>, const std::filesystem::path&)>
        replace = replace_bundle;
};

[[nodiscard]] InstallSystem& install_system(const shell::App& app);

} // namespace app_update
