// Assembling the shell: states, the single-instance guard, the setup
// callback and the command handler go into a Builder; build() turns it and
// the application's context into a runnable Application.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/page_table.h"
#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/run_event.h"

namespace shell {

namespace gtk {
class GtkShell;
}

// Called on the main thread once the configured windows exist; an error ends
// the process with status 101 after "Failed to setup app: {error}".
using SetupFn = std::function<std::expected<void, std::string>(App&)>;
// Called on the main thread for every page command whose name does not start
// with "plugin:". True: a command of that name exists and took the request.
using CommandHandler = std::function<bool(App&, Invoke&&)>;
// Called for every run event on the main thread, once setup has succeeded.
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
// A later launch of the program: its arguments (program path first) and its
// working directory. Runs on a worker of the async runtime.
using SecondInstanceHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
// The grant check of shell commands: the calling window's label and the
// command identifier; the error is the refusal text.
using ShellCommandAuthority = std::function<std::expected<void, std::string>(std::string_view label,
                                                                              std::string_view identifier)>;

// What the application hands the shell at build time.
struct ShellContext {
    std::string identifier;   // the application id on the session bus and the data folder name
    std::string product_name;
    std::shared_ptr<const context::PageTable> pages;
    std::vector<WindowOptions> windows; // built hidden or shown before setup, in order
    ShellCommandAuthority authority;
};

// Runs once per process. Keep it until the process ends (release it after
// build): tasks of the async runtime may still hold the App handle while the
// process exits, and GTK does not survive the loop's end.
class Application {
public:
    virtual ~Application() = default;
    [[nodiscard]] virtual App& app() = 0;
    // Runs the loop on the calling (main) thread; answers the exit status.
    virtual int run(RunEventHandler on_event) = 0;
};

class Builder {
public:
    Builder& single_instance(SecondInstanceHandler handler) {
        second_instance_ = std::move(handler);
        return *this;
    }
    template <class T> Builder& manage(std::shared_ptr<T> value) {
        states_.push_back([value = std::move(value)](App& app) { app.manage(value); });
        return *this;
    }
    Builder& setup(SetupFn fn) {
        setup_ = std::move(fn);
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler) {
        handler_ = std::move(handler);
        return *this;
    }

    // Builds the application on the platform's shell (shell/gtk).
    [[nodiscard]] std::expected<std::unique_ptr<Application>, std::string> build(ShellContext context) &&;

private:
    friend class gtk::GtkShell; // the platform shell takes all of it over

    SecondInstanceHandler second_instance_;
    std::vector<std::function<void(App&)>> states_;
    SetupFn setup_;
    CommandHandler handler_;
};

// A later launch's first step, before anything of the application is
// built: when an instance of `identifier` holds its name on the session bus,
// hands it this process's arguments (as the guard of `single_instance`
// does) and answers the status to end with. Nothing when none runs, or when
// it went away before it took them: the start goes on, and that guard
// decides again once the shell is built. Calls nothing of GIO, GObject or the
// toolkit: main() opens them only after it (src/app/CMakeLists.txt).
[[nodiscard]] std::optional<int> hand_over_to_running_instance(std::string_view identifier, int argc, char** argv);

// The application data (= configuration) folder: QUOR_VAN_TEST_DATA_DIR when
// it holds a non-empty value, else ${XDG_DATA_HOME:-$HOME/.local/share}/{identifier}.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier);

// True when QUOR_VAN_TEST_DATA_DIR holds a non-empty value. Modules ask
// App::test_mode(); code that runs before an App exists (start-up, the
// capture diagnostics) asks this. Besides resolve_app_data_dir, only
// context::running_version reads the variable itself, since the context lies
// below the shell.
[[nodiscard]] bool test_data_dir_set();

} // namespace shell
