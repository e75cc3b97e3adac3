// Crash-safe file replacement: write a temporary file beside the target,
// flush it, rename it over the target, then flush the folder so the rename
// itself survives a power cut.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// The step of a replacement that failed, with the system's message.
enum class Step { write, rename, sync_folder };

struct ReplaceError {
    Step step;
    std::string message;
};

// Writes `bytes` to `temporary`, fsyncs it, renames it to `target` and fsyncs
// the folder of `target`. On failure the error names the step that failed. A
// failed write or rename leaves the target as it was; a failed `sync_folder`
// comes after the rename, with the new file in place. A temporary file that
// could not be renamed is removed unless `keep_temporary_on_failure` is set.
[[nodiscard]] std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                                             const std::filesystem::path& temporary,
                                                             std::string_view bytes,
                                                             bool keep_temporary_on_failure = false);

// fsync of a folder, for callers that rename on their own.
[[nodiscard]] std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

// Reads a whole file; the error is the system's message.
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

} // namespace support
