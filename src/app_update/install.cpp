#include "app_update/install.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <ctime>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_update/disk_reason.h"
#include "app_update/package.h"
#include "app_update/status.h"
#include "app_update/transition.h"
#include "context/build_settings.h"
#include "context/identity.h"
#include "floating/detail.h"
#include "panorama/panorama.h"
#include "storage/storage.h"
#include "support/atomic_file.h"
#include "support/try.h"
#include "support/uuid.h"

namespace app_update {

namespace fs = std::filesystem;

namespace {

using Done = std::expected<void, std::string>;

constexpr auto MANAGEMENT_WAIT = std::chrono::seconds(10);
constexpr auto MANAGEMENT_POLL = std::chrono::milliseconds(50);

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// What an install leaves beside the bundle while it runs.
constexpr std::string_view STAGING_PREFIX = ".nimbrett-staging-";
constexpr std::string_view PREVIOUS_PREFIX = ".nimbrett-previous-";
constexpr std::string_view RESTORE_PREFIX = ".nimbrett-restore-";
constexpr std::string_view INCOMPLETE_PREFIX = ".nimbrett-incomplete-";
constexpr std::string_view WRITE_CHECK_PREFIX = ".nimbrett-write-check-";

// Swaps two folders in one step: 0, or the error.
int exchange_paths(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return 0;
    return errno;
}

// The file system or the kernel cannot exchange: the two renames then.
bool exchange_refused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// fsync of one file or folder; 0, or the error. A file the owner may
// neither read nor write cannot be opened to flush: EACCES tells the caller
// to flush the whole file system instead.
int flush_entry(const fs::path& path, bool folder) {
    int flags = O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
    int fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES && !folder) fd = ::open(path.c_str(), O_WRONLY | flags);
    if (fd < 0) return errno;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Every file and folder of a new bundle goes to disk before the bundle takes
// the installed one's place: the unpacker and the copier only write, and
// after a power cut a bundle swapped in unflushed can come back with empty
// files. Files first, then each folder after the folders inside it.
Done flush_tree(const fs::path& root) {
    auto failed = [](int error) { return std::unexpected("无法将新版本写入磁盘（" + disk_reason(error) + "）"); };
    std::vector<fs::path> folders{root};
    bool whole_file_system = false;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        auto type = it->symlink_status(ec).type();
        if (ec) break;
        if (type == fs::file_type::directory) {
            folders.push_back(it->path());
        } else if (type == fs::file_type::regular) {
            int error = flush_entry(it->path(), false);
            if (error == EACCES) whole_file_system = true;
            else if (error) return failed(error);
        }
    }
    if (ec) return failed(ec.value());
    if (whole_file_system) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return failed(errno);
        int error = ::syncfs(fd) == 0 ? 0 : errno;
        ::close(fd);
        if (error) return failed(error);
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        if (int error = flush_entry(*folder, true)) return failed(error);
    return {};
}

std::expected<fs::path, std::string> executable_now() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(std::string("无法找到正在运行的程序"));
    return path;
}

// Read before main runs, while the file is still the one that was started.
const std::expected<fs::path, std::string> EXECUTABLE_AT_START = executable_now();

bool management_busy(const shell::App& app) {
    const auto& admitted = panorama::admitted_requests(app);
    return panorama::ai_calls_active(app).load() != 0 || admitted.ai.load() != 0 || admitted.normal.load() != 0;
}

// The requests and AI calls admitted before the flag was set finish their
// writes first.
Done wait_for_management(const shell::App& app) {
    auto start = std::chrono::steady_clock::now();
    while (management_busy(app)) {
        if (std::chrono::steady_clock::now() - start > MANAGEMENT_WAIT)
            return refuse("管理中心仍有任务正在保存，请等待任务结束后再更新。");
        std::this_thread::sleep_for(MANAGEMENT_POLL);
    }
    return {};
}

// The bundle is the nearest folder named *.app above the executable.
std::expected<fs::path, std::string> enclosing_bundle(const fs::path& executable) {
    for (fs::path at = executable;; at = at.parent_path()) {
        if (at.extension() == ".app") return at;
        if (at == at.parent_path() || at.empty()) return refuse(NOT_IN_BUNDLE);
    }
}

// The executable must be the bundle's own Contents/MacOS/quorvan_fesk next
// to its Info.plist: a build folder, or a stray *.app higher up, is not an
// installed application.
bool installed_layout(const fs::path& bundle, const fs::path& executable) {
    std::error_code ec;
    return executable == bundle / "Contents" / "MacOS" / EXECUTABLE_NAME &&
           fs::is_regular_file(bundle / "Contents" / "Info.plist", ec);
}

bool on_removable_image(const fs::path& bundle) {
    auto first = bundle.begin();
    bool volumes = first != bundle.end() && *first == "/" && std::next(first) != bundle.end() &&
                   *std::next(first) == "Volumes";
    return volumes || bundle.string().find("/AppTranslocation/") != std::string::npos;
}

Done write_test(const fs::path& folder) {
    fs::path probe = folder / (std::string(WRITE_CHECK_PREFIX) + support::new_uuid());
    int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return refuse("当前应用位置不可写，请将Nimbrett待办安装到你有写入权限的“应用程序”目录后重试。");
    ::close(fd);
    if (::unlink(probe.c_str()) != 0) return std::unexpected("无法清理写入检查文件（" + disk_reason(errno) + "）");
    return {};
}

Done enough_space(const InstallSystem& system, const fs::path& folder, std::uint64_t needed) {
    auto free = TRY(system.free_space(folder));
    if (free < needed) return refuse("磁盘可用空间不足，请清理空间后重试。");
    return {};
}

std::string local_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

Done set_private(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return std::unexpected("无法设置备份目录权限（" + disk_reason(ec.value()) + "）");
    return {};
}

Done write_record(const fs::path& target, const std::string& bytes) {
    auto written = support::replace_file(target, bytes);
    if (!written) return std::unexpected(std::string("无法写入升级记录"));
    return {};
}

std::string install_record(const fs::path& bundle, const fs::path& backup, const std::string& to_version) {
    nlohmann::ordered_json record;
    record["appPath"] = storage::display_path(bundle);
    record["backupPath"] = storage::display_path(backup);
    record["fromVersion"] = std::string(context::running_version());
    record["toVersion"] = to_version;
    return record.dump(2);
}

// What the replacement leaves when it fails: the old bundle back from the
// backup, and the record moved into the backup folder so that the next start
// is an ordinary one.
std::string after_failed_replacement(const fs::path& bundle, const fs::path& backup, const fs::path& updates,
                                     std::string error) {
    auto restored = restore_bundle(backup / BUNDLE_COPY_NAME, bundle);
    std::error_code ec;
    fs::rename(updates / PENDING_NAME, backup / INCOMPLETE_NAME, ec);
    if (!ec) support::flush_folder_after_rename(backup / INCOMPLETE_NAME);
    if (!restored) error += "；程序自动恢复未成功，请使用备份目录中的原版本。";
    return error;
}

void run_install(shell::App& app) {
    Done done;
    try {
        done = install_saved(app);
    } catch (const std::bad_alloc&) {
        done = std::unexpected(std::string("内存不足"));
    } catch (const std::exception&) {
        done = std::unexpected(std::string("安装过程出现意外错误"));
    }
    if (done) {
        // The shell gives up its single-instance name as it restarts (in test
        // mode it holds none) and starts <bundle>/Contents/MacOS/quorvan_fesk,
        // the path this process was started from, which now holds the new
        // version. If that start fails the process still ends, and the next
        // start runs the post-update check.
        app.restart();
        return;
    }
    storage::update_installing(app).store(false);
    fail(app, "更新未完成：" + done.error());
    release_guards(app);
    app.spawn([&app] { (void)floating::open_floating_detail(app, "settings", std::nullopt, std::nullopt); });
}

} // namespace

std::expected<fs::path, std::string> running_executable() { return EXECUTABLE_AT_START; }

InstallSystem& install_system(const shell::App& app) { return app.module_state<InstallSystem>(); }

std::expected<std::uint64_t, std::string> available_space(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::unexpected("无法读取磁盘可用空间（" + disk_reason(errno) + "）");
    return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

std::expected<fs::path, std::string> updates_directory(const shell::App& app) {
    return TRY(app.app_data_dir()) / "updates";
}

Done copy_bundle(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return std::unexpected(storage::display_path(from) + " 不是文件夹");
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return std::unexpected("无法复制应用（" + disk_reason(ec.value()) + "）");
    return {};
}

Done replace_bundle(std::span<const std::uint8_t> package, const fs::path& bundle) {
    fs::path parent = bundle.parent_path();
    std::string id = support::new_uuid();
    fs::path staging = parent / (std::string(STAGING_PREFIX) + id);
    fs::path previous = parent / (std::string(PREVIOUS_PREFIX) + id + ".app");
    TRY(unpack_package(package, staging));
    std::error_code ec;
    auto cleanup = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    // The package holds exactly one top-level bundle folder (checked).
    fs::path fresh;
    for (const auto& entry : fs::directory_iterator(staging, ec)) fresh = entry.path();
    if (ec || fresh.empty()) {
        cleanup();
        return refuse("解压后的更新包中没有应用");
    }
    if (auto flushed = flush_tree(fresh); !flushed) {
        cleanup();
        return flushed;
    }
    // One exchange: the bundle path holds the old bundle or the new one at
    // every moment, and the old one leaves with the staging folder.
    int exchanged = exchange_paths(fresh, bundle);
    if (exchanged == 0) {
        support::flush_folder_after_rename(bundle);
        cleanup();
        return {};
    }
    if (!exchange_refused(exchanged)) {
        cleanup();
        return std::unexpected("无法换上新版本（" + disk_reason(exchanged) + "）");
    }
    // Two renames where the file system cannot exchange: the next start
    // finishes or undoes a swap stopped between them.
    fs::rename(bundle, previous, ec);
    if (ec) {
        cleanup();
        return std::unexpected("无法移开当前版本（" + disk_reason(ec.value()) + "）");
    }
    fs::rename(fresh, bundle, ec);
    if (ec) {
        std::error_code ignored;
        fs::rename(previous, bundle, ignored);
        cleanup();
        return std::unexpected("无法换上新版本（" + disk_reason(ec.value()) + "）");
    }
    support::flush_folder_after_rename(bundle);
    cleanup();
    std::error_code ignored;
    fs::remove_all(previous, ignored);
    return {};
}

Done restore_bundle(const fs::path& backup_copy, const fs::path& bundle) {
    fs::path parent = bundle.parent_path();
    if (parent.empty()) return refuse("应用位置无效");
    std::string id = support::new_uuid();
    fs::path restore = parent / (std::string(RESTORE_PREFIX) + id + ".app");
    fs::path incomplete = parent / (std::string(INCOMPLETE_PREFIX) + id + ".app");
    std::error_code ec;
    if (!copy_bundle(backup_copy, restore)) {
        fs::remove_all(restore, ec);
        return refuse("无法复制原版本备份");
    }
    if (auto flushed = flush_tree(restore); !flushed) {
        fs::remove_all(restore, ec);
        return flushed;
    }
    bool present = fs::exists(fs::symlink_status(bundle, ec));
    if (present) {
        int exchanged = exchange_paths(restore, bundle);
        if (exchanged == 0) {
            support::flush_folder_after_rename(bundle);
            fs::remove_all(restore, ec);
            return {};
        }
        if (!exchange_refused(exchanged)) {
            fs::remove_all(restore, ec);
            return std::unexpected("无法换回原版本（" + disk_reason(exchanged) + "）");
        }
        fs::rename(bundle, incomplete, ec);
        if (ec) return std::unexpected("无法移开未装好的版本（" + disk_reason(ec.value()) + "）");
    }
    fs::rename(restore, bundle, ec);
    if (ec) {
        std::string error = "无法换回原版本（" + disk_reason(ec.value()) + "）";
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(incomplete, ignored))) fs::rename(incomplete, bundle, ignored);
        return std::unexpected(error);
    }
    support::flush_folder_after_rename(bundle);
    fs::remove_all(incomplete, ec);
    return {};
}

void repair_interrupted_swap(const fs::path& bundle, bool prefer_new) {
    fs::path parent = bundle.parent_path();
    std::error_code ec;
    if (parent.empty() || !fs::is_directory(parent, ec)) return;
    auto running = running_executable();
    auto runs_from = [&](const fs::path& folder) {
        if (!running) return false;
        auto [end, _] = std::mismatch(folder.begin(), folder.end(), running->begin(), running->end());
        return end == folder.end();
    };

    std::vector<fs::path> leftovers;
    std::optional<fs::path> old_copy, restored_copy, new_copy;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const fs::path& path = entry.path();
        std::string name = path.filename().string();
        auto starts = [&](std::string_view prefix) { return name.starts_with(prefix); };
        if (!starts(STAGING_PREFIX) && !starts(PREVIOUS_PREFIX) && !starts(RESTORE_PREFIX) &&
            !starts(INCOMPLETE_PREFIX) && !starts(WRITE_CHECK_PREFIX))
            continue;
        leftovers.push_back(path);
        std::error_code ignored;
        bool whole = fs::is_regular_file(path / "Contents" / "Info.plist", ignored);
        if (starts(PREVIOUS_PREFIX) && whole) old_copy = path;
        if (starts(RESTORE_PREFIX) && whole) restored_copy = path;
        if (starts(STAGING_PREFIX))
            for (const auto& inner : fs::directory_iterator(path, ignored))
                if (fs::is_regular_file(inner.path() / "Contents" / "Info.plist", ignored)) new_copy = inner.path();
    }
    if (ec) return;

    if (!old_copy) old_copy = restored_copy;
    if (!fs::exists(fs::symlink_status(bundle, ec))) {
        // Stopped between two renames: the old bundle set aside (or its copy
        // from the backup) and the new one complete in its staging folder.
        std::optional<fs::path> chosen = prefer_new ? (new_copy ? new_copy : old_copy) : (old_copy ? old_copy : new_copy);
        if (!chosen) {
            std::fprintf(stderr, "上次更新安装中断，未找到可恢复的应用：%s\n", bundle.c_str());
            return;
        }
        fs::rename(*chosen, bundle, ec);
        if (ec) {
            std::fprintf(stderr, "上次更新安装中断，无法放回应用：%s：%s\n", bundle.c_str(), ec.message().c_str());
            return;
        }
        support::flush_folder_after_rename(bundle);
        std::fprintf(stderr, chosen == new_copy ? "上次更新安装中断，已完成新版本的安装：%s\n"
                                                : "上次更新安装中断，已恢复原版本：%s\n",
                     bundle.c_str());
    }
    bool removed = false;
    for (const fs::path& path : leftovers) {
        std::error_code ignored;
        if (!fs::exists(fs::symlink_status(path, ignored)) || runs_from(path)) continue;
        fs::remove_all(path, ignored);
        removed = removed || !ignored;
    }
    if (removed) std::fprintf(stderr, "已清理上次更新留下的临时文件：%s\n", parent.c_str());
}

void install_after_close(shell::App& app) {
    auto state = app.try_state<UpdateState>();
    if (!state) return;
    {
        std::lock_guard transition(transition_lock(app));
        auto ready = state->with(STATE_UNAVAILABLE, [](Inner& inner) {
            return inner.status.phase == Phase::awaiting_save && inner.package != nullptr;
        });
        if (!ready || !*ready) return;
        bool was_set = false;
        if (!storage::update_installing(app).compare_exchange_strong(was_set, true)) return;
        // A damaged record cannot show the install; it goes on all the same.
        (void)publish(app, change::InstallBegins{});
    }
    app.spawn_blocking([&app] { run_install(app); });
}

Done install_saved(shell::App& app) {
    TRY(wait_for_management(app));

    auto state = app.try_state<UpdateState>();
    if (!state) return refuse(STATE_UNAVAILABLE);
    struct Held {
        std::optional<Release> update;
        Package package;
    };
    auto held = TRY(state->with(STATE_UNAVAILABLE, [](Inner& inner) { return Held{inner.update, inner.package}; }));
    if (!held.update) return refuse("更新信息丢失，请重试");
    if (!held.package) return refuse("更新包尚未下载");
    const Release& update = *held.update;
    const auto& package = *held.package;

    std::uint64_t unpacked = TRY(validate_package(package, update.version, context::build::IDENTIFIER));

    fs::path executable = TRY(install_system(app).executable());
    fs::path bundle = TRY(enclosing_bundle(executable));
    if (on_removable_image(bundle)) return refuse("请先将Nimbrett待办安装到“应用程序”，再更新。");
    fs::path parent = bundle.parent_path();
    if (parent.empty()) return refuse("应用安装位置无效");
    if (!installed_layout(bundle, executable)) return refuse(NOT_IN_BUNDLE);
    TRY(write_test(parent));

    fs::path updates = TRY(updates_directory(app));
    std::error_code ec;
    fs::create_directories(updates, ec);
    if (ec) return std::unexpected("无法创建更新目录（" + disk_reason(ec.value()) + "）");
    // The staging copy and the old bundle set aside live beside the bundle,
    // the backup in the updates folder; either may be the tighter one.
    std::uint64_t needed = 3 * unpacked + SPARE_SPACE;
    TRY(enough_space(install_system(app), updates, needed));
    TRY(enough_space(install_system(app), parent, needed));

    fs::path backup = updates / "backups" / (local_stamp() + "-" + support::new_uuid());
    fs::create_directories(backup, ec);
    if (ec) return std::unexpected("无法创建备份目录（" + disk_reason(ec.value()) + "）");
    TRY(set_private(updates));
    TRY(set_private(backup));

    TRY(storage::backup_for_update(app, backup));
    if (!copy_bundle(bundle, backup / BUNDLE_COPY_NAME)) return refuse("原版本程序备份失败，尚未替换应用。");

    std::string record = install_record(bundle, backup, update.version);
    TRY(write_record(backup / RECORD_NAME, record));
    TRY(publish(app, change::BackupMade{storage::display_path(backup)}));
    TRY(write_record(updates / PENDING_NAME, record));

    auto replaced = install_system(app).replace(package, bundle);
    if (!replaced) return std::unexpected(after_failed_replacement(bundle, backup, updates, replaced.error()));
    return {};
}

} // namespace app_update
