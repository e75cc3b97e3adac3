// The data folder is the user's alone: its folders are made 0700 and its
// files 0600 whatever the umask, and a folder left readable by an older
// release is tightened in place.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace support {

// Creates `folder` and every missing folder above it 0700; folders that
// exist are left as they are.
[[nodiscard]] std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

// Creates `path` as an empty 0600 file when nothing is there (never through
// a link), so that whoever writes it next keeps the mode; a file that exists
// is left as it is and never opened (closing a descriptor of an open
// database would drop SQLite's locks on it).
[[nodiscard]] std::expected<void, std::string> create_private_file(const std::filesystem::path& path);

// Takes the group's and others' rights off `folder` and every file and
// folder under it; the owner keeps every right that anyone had. Links are neither followed nor changed, nor
// is what the owner made read-only (readable, not writable to them), a folder with all in it. A change that
// fails is one line on standard error and the walk goes on.
void tighten_private_tree(const std::filesystem::path& folder);

} // namespace support
