// A scripted stand-in for the shell in unit tests: records what modules emit,
// runs main-thread work when the test drains it, and runs async work on
// real threads that the test can wait for.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/app.h"

namespace test_support {

struct EmittedEvent {
    std::string target; // empty: every window
    std::string event;
    shell::Json payload;
};

class FakeWindow : public shell::Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    [[nodiscard]] const std::string& label() const override { return label_; }

private:
    std::string label_;
};

class FakeApp : public shell::App {
public:
    explicit FakeApp(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}
    ~FakeApp() override { wait_idle(); }

    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        if (data_dir_.empty()) return std::unexpected(std::string("no home folder"));
        return data_dir_;
    }
    std::expected<std::filesystem::path, std::string> app_config_dir() const override { return app_data_dir(); }

    void emit(std::string_view event, const shell::Json& payload) override {
        record({"", std::string(event), payload});
        notify_listeners(event, payload);
    }
    void emit_to(std::string_view label, std::string_view event, const shell::Json& payload) override {
        record({std::string(label), std::string(event), payload});
    }
    shell::ListenerId listen(std::string event, std::function<void(const shell::Json&)> handler) override {
        std::lock_guard lock(mutex_);
        listeners_[++next_listener_] = {std::move(event), std::move(handler)};
        return next_listener_;
    }
    void unlisten(shell::ListenerId id) override {
        std::lock_guard lock(mutex_);
        listeners_.erase(id);
    }

    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    bool post_to_main(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        if (!loop_running_) return false;
        main_queue_.push_back(std::move(task));
        cv_.notify_all();
        return true;
    }
    // Runs queued main-thread tasks on the calling (main) thread.
    size_t drain_main() {
        size_t ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (main_queue_.empty()) return ran;
                task = std::move(main_queue_.front());
                main_queue_.pop_front();
            }
            task();
            ++ran;
        }
    }
    // Pumps main-thread tasks until `done` holds or `timeout` passes.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (drain_main() == 0) {
                std::unique_lock lock(mutex_);
                if (cv_.wait_until(lock, deadline, [&] { return !main_queue_.empty(); }) == false &&
                    std::chrono::steady_clock::now() >= deadline)
                    return done();
            }
        }
        return true;
    }
    void stop_main_loop() {
        std::lock_guard lock(mutex_);
        loop_running_ = false;
    }

    void spawn(std::function<void()> task) override { start_thread(std::move(task)); }
    void spawn_blocking(std::function<void()> task) override { start_thread(std::move(task)); }
    void wait_idle() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

    std::shared_ptr<shell::Window> get_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second;
    }
    void add_window(const std::string& label) {
        std::lock_guard lock(mutex_);
        windows_[label] = std::make_shared<FakeWindow>(label);
    }

    std::vector<EmittedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<EmittedEvent> events_named(std::string_view name) const {
        std::vector<EmittedEvent> out;
        for (auto& e : events())
            if (e.event == name) out.push_back(e);
        return out;
    }
    void clear_events() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    void record(EmittedEvent e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    void notify_listeners(std::string_view event, const shell::Json& payload) {
        std::vector<std::function<void(const shell::Json&)>> handlers;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, l] : listeners_)
                if (l.first == event) handlers.push_back(l.second);
        }
        for (auto& h : handlers) h(payload);
    }
    void start_thread(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(task));
    }

    std::filesystem::path data_dir_;
    std::thread::id main_thread_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> main_queue_;
    bool loop_running_ = true;
    std::vector<EmittedEvent> events_;
    std::map<shell::ListenerId, std::pair<std::string, std::function<void(const shell::Json&)>>> listeners_;
    shell::ListenerId next_listener_ = 0;
    std::vector<std::thread> threads_;
    std::map<std::string, std::shared_ptr<shell::Window>> windows_;
};

// A fresh temporary folder removed when the test ends.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace test_support
