#include "data/drafts.h"

#include <system_error>

#include "data/data.h"
#include "shell/app.h"
#include "storage/storage.h"
#include "support/atomic_file.h"

namespace data {

namespace {

std::expected<void, std::string> write_drafts(const std::filesystem::path& folder, const std::vector<ExitDraft>& drafts) {
    auto path = folder / EXIT_DRAFTS_FILE_NAME;
    if (drafts.empty()) {
        std::error_code error;
        std::filesystem::remove(path, error);
        if (error) return std::unexpected("无法删除草稿文件：" + error.message());
        return {};
    }
    if (auto written = support::replace_file(path, nlohmann::json(drafts).dump(2) + "\n"); !written)
        return std::unexpected("无法保存草稿文件 " + storage::display_path(path) + "：" + written.error().message);
    return {};
}

std::expected<void, std::string> put_back(shell::App& app, const ExitDraft& draft) {
    if (draft.kind == "note") return update_note_body(app, draft.id, draft.text);
    if (draft.kind == "task") return update_task_content(app, draft.id, draft.text);
    return std::unexpected("未知的草稿类型：" + draft.kind);
}

} // namespace

void to_json(nlohmann::json& j, const ExitDraft& draft) {
    j = nlohmann::json{{"kind", draft.kind}, {"id", draft.id}, {"text", draft.text}};
}

void from_json(const nlohmann::json& j, ExitDraft& draft) {
    draft.kind = j.at("kind").get<std::string>();
    draft.id = j.at("id").get<std::string>();
    draft.text = j.at("text").get<std::string>();
}

std::expected<std::vector<ExitDraft>, std::string> kept_exit_drafts(const std::filesystem::path& folder) {
    auto path = folder / EXIT_DRAFTS_FILE_NAME;
    auto bytes = support::read_file(path);
    if (!bytes) {
        if (!std::filesystem::exists(path)) return std::vector<ExitDraft>{};
        return std::unexpected("无法读取草稿文件 " + storage::display_path(path) + "：" + bytes.error());
    }
    try {
        return nlohmann::json::parse(*bytes).get<std::vector<ExitDraft>>();
    } catch (const nlohmann::json::exception&) {
        return std::unexpected("草稿文件 " + storage::display_path(path) + " 无法识别，已原样保留");
    }
}

std::expected<void, std::string> keep_exit_drafts(const std::filesystem::path& folder,
                                                  const std::vector<ExitDraft>& drafts) {
    if (drafts.empty()) return {};
    auto kept = kept_exit_drafts(folder);
    if (!kept) {
        // Not ours to read, and not to be lost under the new drafts: moved
        // aside, where the user can still open it.
        std::error_code error;
        std::filesystem::rename(folder / EXIT_DRAFTS_FILE_NAME, folder / UNREADABLE_DRAFTS_FILE_NAME, error);
        if (error) return std::unexpected(kept.error());
        kept.emplace();
    }
    for (const auto& draft : drafts) {
        std::erase_if(*kept, [&](const ExitDraft& old) { return old.kind == draft.kind && old.id == draft.id; });
        kept->push_back(draft);
    }
    return write_drafts(folder, *kept);
}

std::vector<ExitDraft> not_yet_stored(shell::App& app, std::vector<ExitDraft> drafts) {
    auto db = storage::open_current_database(app);
    if (!db) return drafts;
    std::erase_if(drafts, [&](const ExitDraft& draft) {
        auto query = db->prepare(draft.kind == "note" ? "SELECT body FROM components WHERE id = ?1 AND kind = 'note'"
                                                      : "SELECT content FROM tasks WHERE id = ?1");
        if (!query || !query->bind(1, draft.id)) return false;
        auto row = query->step();
        if (!row) return false;
        return !*row || query->column_text(0) == draft.text;
    });
    return drafts;
}

RestoredDrafts restore_exit_drafts(shell::App& app) {
    RestoredDrafts out;
    auto folder = app.app_data_dir();
    if (!folder) return out;
    auto kept = kept_exit_drafts(*folder);
    if (!kept) {
        out.failures.push_back(kept.error());
        return out;
    }
    if (kept->empty()) return out;
    std::vector<ExitDraft> left;
    for (auto& draft : *kept) {
        if (auto done = put_back(app, draft); !done) {
            out.failures.push_back(done.error());
            left.push_back(std::move(draft));
        } else {
            out.restored.push_back(std::move(draft));
        }
    }
    if (auto written = write_drafts(*folder, left); !written) out.failures.push_back(written.error());
    return out;
}

} // namespace data
