// Captures the answer of one command request, from whichever thread it comes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/dispatch.h"
#include "app_update/guard.h"
#include "shell/invoke.h"

namespace app_test {

struct Reply {
    std::mutex mutex;
    std::condition_variable cv;
    int answers = 0;
    bool ok = false;
    nlohmann::json value;
    std::string text; // the answer as the page receives it, keys in sent order
    std::thread::id thread;

    [[nodiscard]] bool answered() {
        std::lock_guard lock(mutex);
        return answers > 0;
    }
    // Waits for the first answer; false when none came in time.
    [[nodiscard]] bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return answers > 0; });
    }
};

inline shell::Invoke request(std::string command, nlohmann::json args, const std::shared_ptr<Reply>& reply,
                             std::string window = "main") {
    shell::Responder responder([reply](bool ok, const shell::Payload& value) {
        std::lock_guard lock(reply->mutex);
        ++reply->answers;
        reply->ok = ok;
        reply->value = value;
        reply->text = value.dump();
        reply->thread = std::this_thread::get_id();
        reply->cv.notify_all();
    });
    return shell::Invoke{std::move(command), std::move(args), std::move(window), std::move(responder)};
}

// The guard as the shell installs it, in front of the real dispatcher.
inline bool guarded(shell::App& app, shell::Invoke&& invoke) {
    static const auto handler = app_update::guarded_handler(
        [](shell::App& a, shell::Invoke&& i) { return run::dispatch_command(a, std::move(i)); });
    return handler(app, std::move(invoke));
}

} // namespace app_test
