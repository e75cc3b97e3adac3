#include "app/run.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "app/dispatch.h"
#include "app_update/guard.h"
#include "context/identity.h"
#include "context/page_table.h"
#include "context/window_config.h"
#include "data/drafts.h"
#include "floating/exit.h"
#include "shell/builder.h"
#include "shortcuts/shortcuts.h"
#include "storage/storage.h"
#include "support/uuid.h"
#include "windows/kinds.h"
#include "windows/windows.h"

namespace run {

namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

struct GeneratedContext {
    context::AppContext app;
    std::shared_ptr<const context::PageTable> pages;
};

void* create_context(void* out) {
    auto& result = *static_cast<std::expected<GeneratedContext, std::string>*>(out);
    try {
        auto app = context::build_app_context();
        if (!app) {
            result = std::unexpected(app.error());
            return nullptr;
        }
        result = GeneratedContext{std::move(*app), std::make_shared<const context::PageTable>(context::embedded_page_table())};
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    }
    return nullptr;
}

// The generated context is large; it is made on a thread with room for it.
[[nodiscard]] std::expected<GeneratedContext, std::string> generated_context_on_big_stack(bool& thread_failed) {
    std::expected<GeneratedContext, std::string> result = std::unexpected(std::string("not built"));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, create_context, &result);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        thread_failed = true;
        return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
    }
    pthread_setname_np(thread, "gen-app-context");
    pthread_join(thread, nullptr);
    return result;
}

// Before the process ends, every widget page saves what it still holds (a
// note body is otherwise saved only after a pause in the typing, a task's
// text when its edit ends): each is asked with a fresh ticket and answers
// with it once saved, naming what it could not store. A page tells early
// what it holds (an answer marked `partial`), so that a page whose save
// outlasts the bound has still handed its text over. The exit waits for
// every final answer, or for PAGE_SAVE_BOUND; what is still unstored then
// is kept as a draft beside the store, and a quit the user asked for says
// so before it goes.
constexpr std::string_view EXIT_SAVE_EVENT = "app-exit-save";
constexpr std::string_view EXIT_SAVED_EVENT = "app-exit-saved";
// What a page holds unstored, told as it is typed: the exit keeps it for a
// page that cannot answer, as when a signal to the whole session ended its
// web process too and it loaded again empty.
constexpr std::string_view UNSAVED_TEXT_EVENT = "app-unsaved-text";
// The page's wait for the typing to pause (at most 1 s), then a save that
// meets a store held by another program: the connection's busy wait (3 s)
// and the moment it takes once the store is free.
constexpr auto PAGE_SAVE_BOUND = std::chrono::milliseconds(6000);

struct ExitSave {
    enum class Stage { idle, asked, telling, saved } stage = Stage::idle;
    std::string ticket;
    std::set<std::string> waiting;
    std::map<std::string, std::vector<data::ExitDraft>> drafts; // by window label
    std::map<std::string, std::vector<data::ExitDraft>> typed;  // by window label, as told while typing
    shell::ListenerId listener = 0;
    int code = 0;
    bool restart = false;
    // The exit began outside the application (a signal, the session's end):
    // nobody is there to read a dialog.
    bool from_outside = false;
};

std::vector<data::ExitDraft> drafts_of(const shell::Json& answer) {
    std::vector<data::ExitDraft> out;
    const auto found = answer.find("drafts");
    if (found == answer.end() || !found->is_array()) return out;
    for (const auto& item : *found) {
        try {
            auto draft = item.get<data::ExitDraft>();
            if ((draft.kind == "note" || draft.kind == "task") && !draft.id.empty()) out.push_back(std::move(draft));
        } catch (const shell::Json::exception&) {
        }
    }
    return out;
}

void go(shell::App& app) {
    auto& save = app.module_state<ExitSave>();
    save.stage = ExitSave::Stage::saved;
    if (save.restart) app.restart();
    else app.exit(save.code);
}

// Main thread. Keeps what no page could store, then goes ahead with the
// exit asked for, once; a later request (a second signal) while the pages
// save changes nothing.
void finish_exit(shell::App& app) {
    auto& save = app.module_state<ExitSave>();
    if (save.stage != ExitSave::Stage::asked) return;
    app.unlisten(save.listener);
    std::vector<data::ExitDraft> unsaved;
    for (auto& [label, drafts] : save.drafts) std::ranges::move(drafts, std::back_inserter(unsaved));
    save.drafts.clear();
    for (const auto& [label, drafts] : save.typed)
        for (const auto& draft : drafts)
            if (std::ranges::none_of(unsaved, [&](const auto& d) { return d.kind == draft.kind && d.id == draft.id; }))
                unsaved.push_back(draft);
    // Only what the store does not hold: a page that saved after it told
    // of its text leaves nothing.
    unsaved = data::not_yet_stored(app, std::move(unsaved));
    if (unsaved.empty()) {
        go(app);
        return;
    }
    std::string told;
    auto folder = app.app_data_dir();
    auto kept = folder ? data::keep_exit_drafts(*folder, unsaved) : std::unexpected(folder.error());
    if (kept) {
        told = std::to_string(unsaved.size()) + " 处内容未能保存到数据库，已另存为草稿（" +
               storage::display_path(*folder / data::EXIT_DRAFTS_FILE_NAME) + "），下次启动时会自动恢复。";
    } else {
        told = std::to_string(unsaved.size()) + " 处内容未能保存到数据库，草稿也未能保存：" + kept.error();
    }
    std::fprintf(stderr, "%s\n", told.c_str());
    if (save.from_outside) {
        go(app);
        return;
    }
    // Drafts are on disk before the dialog: a signal while it shows ends
    // the process without losing them.
    save.stage = ExitSave::Stage::telling;
    app.message_dialog({"退出前有内容未能保存", told, shell::MessageKind::warning, "退出", false, ""},
                       [&app] {
                           if (app.module_state<ExitSave>().stage == ExitSave::Stage::telling) go(app);
                       });
}

// Asks the widget pages to save; false when there is none to ask.
bool ask_pages_to_save(shell::App& app, int code, bool restart) {
    auto& save = app.module_state<ExitSave>();
    save.waiting.clear();
    save.drafts.clear();
    for (const auto& window : app.windows())
        if (windows::is_component_window(window->label())) save.waiting.insert(window->label());
    if (save.waiting.empty()) return false;
    save.stage = ExitSave::Stage::asked;
    save.ticket = support::new_uuid();
    save.code = code;
    save.restart = restart;
    save.listener = app.listen(std::string(EXIT_SAVED_EVENT), [&app](const shell::Json& answer) {
        auto& save = app.module_state<ExitSave>();
        if (save.stage != ExitSave::Stage::asked || !answer.is_object() || answer.value("ticket", "") != save.ticket)
            return;
        const std::string label = answer.value("label", "");
        if (!save.waiting.contains(label)) return;
        save.drafts[label] = drafts_of(answer);
        if (answer.value("partial", false)) return;
        save.waiting.erase(label);
        if (save.waiting.empty()) finish_exit(app);
    });
    for (const auto& label : save.waiting) app.emit_to(label, EXIT_SAVE_EVENT, shell::Payload(save.ticket));
    if (!app.post_to_main_after(PAGE_SAVE_BOUND, [&app] {
            auto& save = app.module_state<ExitSave>();
            if (save.stage != ExitSave::Stage::asked) return;
            std::fprintf(stderr, "%zu 个组件未在退出前答复保存请求\n", save.waiting.size());
            finish_exit(app);
        }))
        save.stage = ExitSave::Stage::saved;
    return save.stage == ExitSave::Stage::asked;
}

} // namespace

void restore_exit_drafts(shell::App& app) {
    auto restored = data::restore_exit_drafts(app);
    if (restored.restored.empty() && restored.failures.empty()) return;
    std::string told;
    if (!restored.restored.empty())
        told = "上次退出时有 " + std::to_string(restored.restored.size()) +
               " 处内容未能保存，已从草稿恢复到对应的笔记或待办中。";
    if (!restored.failures.empty()) {
        if (!told.empty()) told += "\n";
        told += "另有 " + std::to_string(restored.failures.size()) + " 处草稿暂未恢复，已保留到下次启动：" +
                restored.failures.front();
    }
    std::fprintf(stderr, "%s\n", told.c_str());
    app.message_dialog({"已恢复未保存的内容", told, shell::MessageKind::info, "知道了", false, ""}, [] {});
}

int run() {
    shell::Builder builder;
    if (!shell::test_data_dir_set()) builder.single_instance(on_second_instance);
    builder.setup(setup);
    builder.invoke_handler(app_update::guarded_handler(
        [](shell::App& app, shell::Invoke&& invoke) { return dispatch_command(app, std::move(invoke)); }));

    bool thread_failed = false;
    auto generated = generated_context_on_big_stack(thread_failed);
    if (!generated) {
        if (thread_failed) std::fprintf(stderr, "%s\n", generated.error().c_str());
        else std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                          generated.error().c_str());
        return 101;
    }

    shell::ShellContext context;
    context.identifier = generated->app.identity.identifier;
    context.product_name = generated->app.identity.product_name;
    context.pages = std::move(generated->pages);
    if (const auto& main = context::main_window_config(); main.create_at_start)
        context.windows.push_back(windows::window_options(windows::WindowKind::main, main.label, main.url));
    context.authority = windows::authorize_shell_command;

    auto application = std::move(builder).build(std::move(context));
    if (!application) {
        std::fprintf(stderr, "启动Nimbrett待办桌面端失败: %s\n", application.error().c_str());
        return 101;
    }
    // Not destroyed: tasks of the async runtime may still hold the handle
    // while the process ends.
    return application->release()->run(on_run_event);
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
    if (event.kind() == shell::RunEvent::Kind::ready) {
        app.listen(std::string(UNSAVED_TEXT_EVENT), [&app](const shell::Json& told) {
            if (!told.is_object()) return;
            auto& save = app.module_state<ExitSave>();
            if (save.stage == ExitSave::Stage::idle || save.stage == ExitSave::Stage::asked)
                save.typed[told.value("label", "")] = drafts_of(told);
        });
        return;
    }
    if (event.kind() != shell::RunEvent::Kind::exit_requested) return;
    if (event.code()) {
        // The exit itself, once the windows have closed: the pages save
        // first. An update that installs has had them save already.
        if (storage::update_installing(app).load()) return;
        auto& save = app.module_state<ExitSave>();
        // While the dialog tells of drafts, a further request (a signal) ends
        // the process: the drafts are kept already.
        if (save.stage == ExitSave::Stage::asked) event.prevent_exit();
        else if (save.stage == ExitSave::Stage::idle && ask_pages_to_save(app, *event.code(), event.restart()))
            event.prevent_exit();
        return;
    }
    // A second signal while the windows are still asked to close: the
    // session is ending, and a page's veto must not keep the process alive.
    // Not held back, the request ends the loop with status 0.
    if (event.from_signal() && floating::exit_pending(app).load() != floating::ExitIntent::none) return;
    event.prevent_exit();
    if (storage::update_installing(app).load()) return;
    app.module_state<ExitSave>().from_outside = true;
    floating::request_application_exit(app, floating::ExitIntent::quit);
}

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string) {
    if (storage::update_installing(app).load()) return;
    // A desktop shortcut's command: its action, and no window shown for it.
    if (shortcuts::on_command_line(app, args)) return;
    for (const auto& arg : args)
        if (arg == "--from-autostart") return;
    app.post_to_main([&app] {
        if (auto main = app.get_window("main")) (void)main->show();
    });
}

bool launcher_preview(const std::vector<std::string>& args) {
    if (!shell::test_data_dir_set()) return false;
    for (const auto& arg : args)
        if (arg == "--launcher-preview") return true;
    return false;
}

} // namespace run
