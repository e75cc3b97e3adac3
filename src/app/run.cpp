#include "app/run.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "app/dispatch.h"
#include "app_update/guard.h"
#include "context/identity.h"
#include "context/page_table.h"
#include "context/window_config.h"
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
// note body is otherwise saved only after a pause in the typing): each is
// asked with a fresh ticket and answers with it once saved. The exit waits
// for every answer, or for PAGE_SAVE_BOUND.
constexpr std::string_view EXIT_SAVE_EVENT = "app-exit-save";
constexpr std::string_view EXIT_SAVED_EVENT = "app-exit-saved";
constexpr auto PAGE_SAVE_BOUND = std::chrono::milliseconds(2000);

struct ExitSave {
    enum class Stage { idle, asked, saved } stage = Stage::idle;
    std::string ticket;
    std::set<std::string> waiting;
    shell::ListenerId listener = 0;
    int code = 0;
    bool restart = false;
};

// Main thread. The exit asked for goes ahead once; a later request (a
// second signal) while the pages save changes nothing.
void finish_exit(shell::App& app) {
    auto& save = app.module_state<ExitSave>();
    if (save.stage != ExitSave::Stage::asked) return;
    save.stage = ExitSave::Stage::saved;
    app.unlisten(save.listener);
    if (save.restart) app.restart();
    else app.exit(save.code);
}

// Asks the widget pages to save; false when there is none to ask.
bool ask_pages_to_save(shell::App& app, int code, bool restart) {
    auto& save = app.module_state<ExitSave>();
    save.waiting.clear();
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
        save.waiting.erase(answer.value("label", ""));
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
    if (event.kind() != shell::RunEvent::Kind::exit_requested) return;
    if (event.code()) {
        // The exit itself, once the windows have closed: the pages save
        // first. An update that installs has had them save already.
        if (storage::update_installing(app).load()) return;
        auto& save = app.module_state<ExitSave>();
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
