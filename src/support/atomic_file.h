// Crash-safe file replacement: write a new temporary file beside the target,
// flush it, rename it over the target, then flush the folder so the rename
// itself survives a power cut.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// The step of a replacement that failed.
enum class Step { create, write, rename };

struct ReplaceError {
    Step step;
    std::string message;
};

// Replaces `target` with `bytes` through a new temporary file of an
// unpredictable name in the target's folder, created exclusively, never
// through a link, readable by the user only: written, fsynced, renamed over
// the target, then the folder is fsynced. A link planted at the target is
// replaced, never followed. On failure the error names the step that failed
// and carries the system's message; the target is left as it was and the
// temporary file is removed. Once the rename has taken effect the new file
// is in place, so a failed flush of the folder is one line on standard error
// and the call succeeds: answering failure would tell the user the old file
// stayed.
[[nodiscard]] std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                                             std::string_view bytes);

// Writes all of `bytes` to `fd`; the error is the system's message.
[[nodiscard]] std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// fsync of a folder whose new entries nothing uses yet, such as files copied
// ahead of a switch: a failure there still leaves everything as it was, so it
// is the caller's error. After a rename, use flush_folder_after_rename.
[[nodiscard]] std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

// For callers that rename on their own, once the rename to `target` has taken
// effect: flushes the folder of `target` as replace_file does, a failure being
// one line on standard error.
void flush_folder_after_rename(const std::filesystem::path& target);

// Reads a whole file; the error is the system's message.
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

} // namespace support
