// What a downloaded package must hold before the application accepts it:
// one application bundle of bounded size, only files and folders inside it,
// and an Info.plist that names this application, its executable and the
// announced version. The check works in memory and writes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace app_update {

inline constexpr std::uint64_t PACKAGE_LIMIT = 536'870'912;
inline constexpr std::uint64_t UNPACKED_LIMIT = 2'147'483'648;
inline constexpr std::uint64_t INFO_PLIST_LIMIT = 1'048'576;
inline constexpr std::string_view EXECUTABLE_NAME = "quorvan_fesk";

// The unpacked size of the bundle, or the text that refuses the package.
[[nodiscard]] std::expected<std::uint64_t, std::string>
validate_package(std::span<const std::uint8_t> bytes, std::string_view version, std::string_view identifier);

// Unpacks a checked package into `staging`, a folder that must not exist
// yet: only files and folders, no owners, and no setuid, setgid, sticky or
// group/other write bits. On failure the folder is gone again.
[[nodiscard]] std::expected<void, std::string> unpack_package(std::span<const std::uint8_t> bytes,
                                                              const std::filesystem::path& staging);

} // namespace app_update
