// Exit drafts: what a page still held at the exit and could not store (the
// store stayed busy past the exit's bound). They are kept in one file of the
// data folder, beside the store, and put back into their note or task at the
// next start. The file is replaced safely (temporary file, fsync, rename),
// so a draft is either kept whole or the earlier file stays.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {
class App;
}

namespace data {

inline constexpr std::string_view EXIT_DRAFTS_FILE_NAME = "unsaved-drafts.json";
// Where a drafts file that cannot be read goes when new drafts are kept.
inline constexpr std::string_view UNREADABLE_DRAFTS_FILE_NAME = "unsaved-drafts.unreadable.json";

struct ExitDraft {
    std::string kind; // "note": a note's body; "task": a task's content
    std::string id;   // the note's component id or the task's id
    std::string text;
    friend bool operator==(const ExitDraft&, const ExitDraft&) = default;
};
void to_json(nlohmann::json& j, const ExitDraft& draft);
// Throws on a member that is missing or of the wrong type.
void from_json(const nlohmann::json& j, ExitDraft& draft);

// The drafts kept in `folder`; none when there is no file. A file that is not
// a list of drafts is an error (it stays as it is).
[[nodiscard]] std::expected<std::vector<ExitDraft>, std::string> kept_exit_drafts(const std::filesystem::path& folder);

// Adds `drafts` to those kept in `folder`; a draft for a note or task that
// already has one replaces it. A file that cannot be read is moved aside
// (UNREADABLE_DRAFTS_FILE_NAME) first. An empty list changes nothing.
[[nodiscard]] std::expected<void, std::string> keep_exit_drafts(const std::filesystem::path& folder,
                                                                const std::vector<ExitDraft>& drafts);

// The drafts whose text differs from what their note or task holds now;
// those of a note or task that is gone are left out. When the store cannot
// be read, all of them.
[[nodiscard]] std::vector<ExitDraft> not_yet_stored(shell::App& app, std::vector<ExitDraft> drafts);

struct RestoredDrafts {
    std::vector<ExitDraft> restored;
    // One text per draft that could not be put back; those drafts stay kept.
    std::vector<std::string> failures;
};

// Puts every draft kept in the application's data folder back into its
// note's body or its task's content. Those put back leave the file (the file
// goes with the last); those that fail stay for the next start.
[[nodiscard]] RestoredDrafts restore_exit_drafts(shell::App& app);

} // namespace data
