// A scripted stand-in for the shell in unit tests: records what modules emit,
// runs main-thread work when the test drains it, and runs async work on
// real threads that the test can wait for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.h"

namespace test_support {

// One entry of FakeApp's event log. emit() leaves `target` empty and emit_to() fills in the label;
// `text` is dumped from the payload during that call, so compare `text` when the key order
// matters.
struct EmittedEvent {
    std::string target; // empty: every window
    std::string event;
    shell::Json payload;
    std::string text; // the payload as the page receives it, keys in sent order
};

// A window that only keeps what was done to it. Set `fail_with` to make every
// operation fail with that text, or `failing[name]` for one operation.
class FakeWindow : public shell::Window {
public:
    explicit FakeWindow(std::string label, shell::WindowOptions options = {})
        : options(std::move(options)), label_(std::move(label)) {
        // Read through `this->options`: the parameter of the same name hides the member here and
        // has already been moved from.
        visible = this->options.visible;
        title_text = this->options.title;
        size = {static_cast<std::uint32_t>(this->options.width), static_cast<std::uint32_t>(this->options.height)};
        on_bottom = this->options.always_on_bottom;
        on_top = this->options.always_on_top;
        sticky = this->options.visible_on_all_workspaces;
        skip_taskbar = this->options.skip_taskbar;
    }
    [[nodiscard]] const std::string& label() const override { return label_; }

    shell::Result show() override { return act("show", [&] { visible = true; }); }
    shell::Result hide() override { return act("hide", [&] { visible = false; }); }
    // Focusing also shows the window. With `takes_focus` false the call still succeeds but leaves
    // `focused` false. It does not run `focus_handler`; change_focus() does.
    shell::Result set_focus() override {
        return act("set_focus", [&] {
            visible = true;
            focused = takes_focus;
        });
    }
    // close() and destroy() only set the flag. Neither runs `close_handler` or `destroy_handler`,
    // and FakeApp still lists the window until remove_window() or destroy_window().
    shell::Result close() override { return act("close", [&] { closed = true; }); }
    shell::Result destroy() override { return act("destroy", [&] { closed = true; }); }
    shell::Result set_title(const std::string& t) override { return act("set_title", [&] { title_text = t; }); }
    // The getters below go through get(): they fail with `fail_with`, but take no notice of
    // `failing` and add nothing to `calls`.
    std::expected<std::string, std::string> title() const override { return get(title_text); }
    std::expected<bool, std::string> is_visible() const override { return get(visible); }
    std::expected<bool, std::string> is_focused() const override { return get(focused); }
    // Outer and inner geometry read the same fields, so this window has no frame: a test cannot
    // see a difference between the two.
    std::expected<shell::PhysicalPosition, std::string> outer_position() const override { return get(position); }
    std::expected<shell::PhysicalPosition, std::string> inner_position() const override { return get(position); }
    std::expected<shell::PhysicalSize, std::string> outer_size() const override { return get(size); }
    std::expected<shell::PhysicalSize, std::string> inner_size() const override { return get(size); }
    std::expected<double, std::string> scale_factor() const override { return get(scale); }
    std::expected<double, std::string> page_zoom() const override { return get(zoom); }
    std::expected<std::optional<shell::Monitor>, std::string> current_monitor() const override { return get(monitor); }
    shell::Result set_position(shell::Position p) override {
        // The numbers are kept as given, without applying `scale`: setting 10, 20 while `scale` is
        // 2 reads back as 10, 20. set_size() does the same.
        return act("set_position", [&] { position = {static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)}; });
    }
    shell::Result set_size(shell::Size s) override {
        return act("set_size", [&] { size = {static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height)}; });
    }
    shell::Result set_min_size(std::optional<shell::Size> s) override { return act("set_min_size", [&] { min_size = s; }); }
    shell::Result set_resizable(bool r) override { return act("set_resizable", [&] { resizable = r; }); }
    shell::Result start_dragging() override { return act("start_dragging", [] {}); }
    shell::Result toggle_maximize() override { return act("toggle_maximize", [] {}); }
    shell::Result set_ignore_cursor_events(bool on) override { return act("set_ignore_cursor_events", [&] { ignore_cursor = on; }); }
    shell::Result set_always_on_bottom(bool on) override { return act("set_always_on_bottom", [&] { on_bottom = on; }); }
    shell::Result set_always_on_top(bool on) override { return act("set_always_on_top", [&] { on_top = on; }); }
    shell::Result set_visible_on_all_workspaces(bool on) override { return act("set_visible_on_all_workspaces", [&] { sticky = on; }); }
    shell::Result set_skip_taskbar(bool on) override { return act("set_skip_taskbar", [&] { skip_taskbar = on; }); }
    shell::Result set_pointer_motion_events(bool on) override { return act("set_pointer_motion_events", [&] { pointer_motion = on; }); }
    shell::Result set_effects(bool on) override { return act("set_effects", [&] { effects = on; }); }
    shell::Result set_utility(bool on) override { return act("set_utility", [&] { utility = on; }); }
    // Filled by position, so the order must match the fields of shell::DesktopState. It answers
    // from the current flags even while `fail_with` is set.
    shell::DesktopState desktop_state() const override {
        return {on_bottom, on_top, sticky, skip_taskbar, pointer_motion, effects, utility};
    }
    // Keeps the label rather than the pointer, so the parent may go away first. A null `p` clears
    // `parent`.
    shell::Result set_transient_for(shell::Window* p) override {
        return act("set_transient_for", [&] { parent = p ? p->label() : std::string(); });
    }
    // Each of these four setters holds a single handler: registering again replaces the earlier
    // one.
    void on_focus_changed(std::function<void(bool)> handler) override { focus_handler = std::move(handler); }
    void on_close_requested(std::function<bool()> handler) override { close_handler = std::move(handler); }
    void on_destroyed(std::function<void()> handler) override { destroy_handler = std::move(handler); }
    void on_scale_changed(std::function<void()> handler) override { scale_handler = std::move(handler); }
    // What the shell does when the window manager asks the window to close:
    // true when the close went ahead.
    bool request_close() {
        // A handler that returns true keeps the window open, so `closed` stays as it was and the
        // result is false. Without a handler the close goes ahead. The handler is copied first, so
        // it may replace `close_handler` while it runs.
        if (auto handler = close_handler; handler && handler()) return false;
        closed = true;
        return true;
    }
    // What the shell does when the desktop moves the keyboard focus.
    void change_focus(bool now) {
        // Set before the handler runs, so is_focused() already gives the new state inside it.
        // Nothing is added to `calls`, and `fail_with` has no effect here.
        focused = now;
        if (auto handler = focus_handler) handler(now);
    }
    std::optional<unsigned long> x11_window() const override { return xid; }
    // A script is kept only when the call succeeds; a failed eval shows up in `calls` but not in
    // `scripts`.
    shell::Result eval(const std::string& script) override { return act("eval", [&] { scripts.push_back(script); }); }

    shell::WindowOptions options;
    std::vector<std::string> calls; // operation names in call order
    // Hits the getters as well as the operations, and stays in force until the test resets it.
    std::optional<std::string> fail_with;
    std::map<std::string, std::string> failing; // operation name -> its failure text
    bool visible = false, focused = false, closed = false, resizable = true, ignore_cursor = false;
    bool on_bottom = false, on_top = false, sticky = false, skip_taskbar = false, pointer_motion = false, effects = false;
    bool utility = false;
    std::string title_text;
    shell::PhysicalPosition position;
    shell::PhysicalSize size;
    std::optional<shell::Size> min_size;
    double scale = 1;
    double zoom = 1; // the part of `scale` that is the text scaling
    std::optional<shell::Monitor> monitor;
    std::vector<std::string> scripts;
    bool takes_focus = true; // false: the desktop keeps the focus elsewhere
    std::string parent; // label of the window it is transient for
    std::function<void(bool)> focus_handler;
    std::function<bool()> close_handler;
    std::function<void()> destroy_handler;
    std::function<void()> scale_handler;
    std::optional<unsigned long> xid; // none: not realized

private:
    // The name is logged before the failure checks, so `calls` holds failed attempts too, and
    // `change` runs only on success. With failing["hide"] = "no", hide() appends "hide", returns
    // "no" and leaves `visible` alone. `fail_with` wins when both are set.
    template <class F> shell::Result act(const char* name, F&& change) {
        calls.emplace_back(name);
        if (fail_with) return std::unexpected(*fail_with);
        if (auto it = failing.find(name); it != failing.end()) return std::unexpected(it->second);
        change();
        return {};
    }
    template <class T> std::expected<T, std::string> get(const T& value) const {
        if (fail_with) return std::unexpected(*fail_with);
        return value;
    }
    std::string label_;
};

// The desktop's key service as tests need it: what is grabbed, a failure
// per combination, and presses made by the test.
class FakeHotkeys {
public:
    // The module owns the Service, while its state lives in the FakeHotkeys it refers to. A test
    // can therefore still look at the state after the module has dropped the service, but the
    // FakeHotkeys must outlive it.
    struct Service : shell::HotkeyService {
        explicit Service(FakeHotkeys& owner) : owner_(owner) {}
        // Only `running` changes: combinations that were not released stay in `grabbed` for the
        // test to find.
        ~Service() override { owner_.running = false; }
        std::expected<void, std::string> grab(const shell::KeyCombination& c, const shell::HotkeyUse&) override {
            std::lock_guard lock(owner_.mutex_);
            // Looked up by key code alone, so one entry refuses that key with whatever modifiers
            // it comes.
            if (auto f = owner_.refuse.find(c.code); f != owner_.refuse.end()) return std::unexpected(f->second);
            // Duplicates are not refused: grabbing an equal combination twice leaves two entries,
            // and one release() removes both.
            owner_.grabbed.push_back(c);
            return {};
        }
        std::expected<void, std::string> release(const shell::KeyCombination& c) override {
            std::lock_guard lock(owner_.mutex_);
            if (auto f = owner_.refuse_release.find(c.code); f != owner_.refuse_release.end())
                return std::unexpected(f->second);
            // Releasing a combination that is not held succeeds and changes nothing.
            std::erase(owner_.grabbed, c);
            return {};
        }
        std::expected<void, std::string> release_all() override {
            std::lock_guard lock(owner_.mutex_);
            // One entry in `refuse_release` fails the whole call, even for a key that is not
            // grabbed. The text is that of the first code in map order, and `grabbed` is left
            // untouched.
            if (!owner_.refuse_release.empty()) return std::unexpected(owner_.refuse_release.begin()->second);
            owner_.grabbed.clear();
            return {};
        }
        FakeHotkeys& owner_;
    };

    // A copy taken under the lock. Use this rather than reading `grabbed` while another thread may
    // grab or release.
    std::vector<shell::KeyCombination> held() {
        std::lock_guard lock(mutex_);
        return grabbed;
    }
    // Runs the handler on the calling thread without looking at `grabbed`, so a test can also send
    // keys nobody holds. start_hotkeys() must have set the handler, or the empty std::function
    // throws. No lock is held, so the handler may grab and release.
    void press(const shell::KeyCombination& c, bool pressed = true) { handler(c, pressed); }

    std::optional<std::string> start_failure;
    std::map<std::string, std::string> refuse; // key code → refusal text
    std::map<std::string, std::string> refuse_release; // key code → refusal text
    std::vector<shell::KeyCombination> grabbed;
    shell::HotkeyHandler handler;
    bool running = false;
    std::mutex mutex_;
};

// The thread that builds the FakeApp counts as the main thread. Queue, timers, events, listeners,
// windows and worker threads are guarded by `mutex_`; the public fields a test sets, such as
// `primary` or `next_choice`, are read without it in several places, so set them before other
// threads use the app.
class FakeApp : public shell::App {
public:
    // An empty `data_dir` makes app_data_dir() fail until a test data folder is set.
    explicit FakeApp(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}
    // Joins the workers while the members their tasks use still exist; destroying a std::thread
    // that is still joinable would end the process.
    ~FakeApp() override { wait_idle(); }

    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        std::lock_guard lock(mutex_);
        // The test folder comes first, so it also hides the failure an empty `data_dir_` would
        // give.
        if (!test_data_dir_.empty()) return test_data_dir_;
        if (data_dir_.empty()) return std::unexpected(std::string("找不到主目录（HOME 未设置）"));
        return data_dir_;
    }
    std::expected<std::filesystem::path, std::string> app_config_dir() const override { return app_data_dir(); }
    bool test_mode() const override {
        std::lock_guard lock(mutex_);
        return !test_data_dir_.empty();
    }
    // What a test data folder does to the real shell: test mode on, and both
    // folders are `dir`. An empty path ends test mode.
    void set_test_data_dir(std::filesystem::path dir) {
        std::lock_guard lock(mutex_);
        test_data_dir_ = std::move(dir);
    }

    void emit(std::string_view event, const shell::Payload& payload) override {
        // Recorded before the listeners run, so a listener that reads events() finds the event
        // that woke it.
        record({"", std::string(event), payload, payload.dump()});
        notify_listeners(event, payload);
    }
    void emit_to(std::string_view label, std::string_view event, const shell::Payload& payload) override {
        // Recorded only: listeners are not called, and the label is not checked against the
        // existing windows.
        record({std::string(label), std::string(event), payload, payload.dump()});
    }
    shell::ListenerId listen(std::string event, std::function<void(const shell::Json&)> handler) override {
        std::lock_guard lock(mutex_);
        // Ids start at 1 and are not reused after unlisten(). As they grow, the map's order is the
        // order of registration, which is also the order listeners are called in.
        listeners_[++next_listener_] = {std::move(event), std::move(handler)};
        return next_listener_;
    }
    void unlisten(shell::ListenerId id) override {
        std::lock_guard lock(mutex_);
        listeners_.erase(id);
    }

    void keys_for_new_window(shell::WindowRequest request) override {
        std::lock_guard lock(mutex_);
        window_requests_.push_back(request);
    }
    void keys_from_page(const shell::PageKeys& word) override {
        std::lock_guard lock(mutex_);
        page_keys_.push_back(word);
    }
    void keys_to_window(std::string_view) override {}
    // What pages said of the keys for the windows they asked for, in order.
    std::vector<shell::PageKeys> page_keys() const {
        std::lock_guard lock(mutex_);
        return page_keys_;
    }
    // What modules said of the keys for new windows, in order.
    std::vector<shell::WindowRequest> window_requests() const {
        std::lock_guard lock(mutex_);
        return window_requests_;
    }

    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    bool post_to_main(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        // After stop_main_loop() the task is dropped and the caller gets false, as with a shell
        // that is shutting down.
        if (!loop_running_) return false;
        main_queue_.push_back(std::move(task));
        cv_.notify_all();
        return true;
    }
    // Timed tasks wait for the test to move the clock on.
    bool post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        if (!loop_running_) return false;
        // Keyed by the absolute due time on the test's clock: a delay of 50 ms given at 100 ms
        // falls due at 150 ms. Tasks with equal due times keep the order they were posted in.
        timers_.emplace(clock_ + delay, std::move(task));
        return true;
    }
    // Moves the clock on by `step`; the timed tasks now due join the
    // main-thread queue in the order they fall due.
    void advance_clock(std::chrono::milliseconds step) {
        std::lock_guard lock(mutex_);
        // The whole step is taken before any task runs. With the clock at 0, a step of 1000 queues
        // a task due at 100; if that task posts another with a delay of 100, it falls due at 1100,
        // not 200.
        clock_ += step;
        while (!timers_.empty() && timers_.begin()->first <= clock_) {
            // Only moved to the queue; drain_main() or pump_until() runs it later.
            main_queue_.push_back(std::move(timers_.begin()->second));
            timers_.erase(timers_.begin());
        }
        cv_.notify_all();
    }
    size_t pending_timers() const {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }
    // Runs queued main-thread tasks on the calling (main) thread.
    size_t drain_main() {
        // Returns how many tasks ran. Tasks posted by a running task are run in the same call, so
        // a task that posts itself again each time keeps this loop going.
        size_t ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                // The lock covers only taking the task out. `mutex_` is not recursive, so a task
                // that posts, emits or opens a window would block itself if the lock were still
                // held while it ran.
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
        // Measured in real time, unlike the timed tasks: waiting here does not move `clock_`, so
        // those still need advance_clock().
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            // It sleeps only when the queue was empty; after running tasks it asks `done` again
            // straight away.
            if (drain_main() == 0) {
                // `done` may turn true without any queued task: look again
                // at short intervals.
                std::unique_lock lock(mutex_);
                // Naps for at most 5 ms and never beyond the deadline: with 2 ms left it wakes
                // after 2.
                auto wake = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
                if (cv_.wait_until(lock, wake, [&] { return !main_queue_.empty(); }) == false &&
                    std::chrono::steady_clock::now() >= deadline)
                    return done();
            }
        }
        return true;
    }
    void stop_main_loop() {
        // Refuses later posts only. Tasks already queued stay and can still be drained, and due
        // timers still join the queue.
        std::lock_guard lock(mutex_);
        loop_running_ = false;
    }

    void spawn(std::function<void()> task) override {
        // Counted before the thread starts, so the task itself already sees the raised count.
        ++spawned;
        start_thread(std::move(task));
    }
    void spawn_blocking(std::function<void()> task) override {
        ++spawned_blocking;
        start_thread(std::move(task));
    }
    // Tasks started on the workers and on the blocking pool.
    std::atomic<int> spawned = 0, spawned_blocking = 0;
    void wait_idle() {
        // The threads are taken out under the lock and joined without it, because the tasks being
        // waited for may need `mutex_` to finish. Threads started during the joins are left for
        // the next call. Call it from the test's thread, not from a task, which would join itself.
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

    std::shared_ptr<shell::Window> get_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        // The map compares plain std::string keys, so a string_view has to be copied for the
        // lookup.
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second;
    }
    // Puts a window in directly: `create_window_error` and `on_create` play no part.
    std::shared_ptr<FakeWindow> add_window(const std::string& label) {
        std::lock_guard lock(mutex_);
        auto window = std::make_shared<FakeWindow>(label);
        windows_[label] = window;
        order_.push_back(label);
        return window;
    }
    std::shared_ptr<FakeWindow> fake_window(std::string_view label) {
        // The cast holds because add_window() and create_window(), the only places that fill
        // `windows_`, both build a FakeWindow. An unknown label gives null.
        return std::static_pointer_cast<FakeWindow>(get_window(label));
    }
    // Runs no handler and sends no event; destroy_window() does both. A window someone still holds
    // by shared_ptr lives on.
    void remove_window(const std::string& label) {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
        std::erase(order_, label);
    }
    // What the shell does when a window goes: removes it, runs its destroy
    // handler, then announces it.
    void destroy_window(const std::string& label) {
        // Holding the pointer keeps the window and its handler alive after remove_window() has
        // dropped the shell's own reference.
        auto window = fake_window(label);
        remove_window(label);
        // The handler is taken out before it is called, so destroying the window again cannot run
        // it twice. By now get_window() no longer finds the label.
        if (window && window->destroy_handler) std::exchange(window->destroy_handler, nullptr)();
        // Sent even when no window had this label.
        emit(shell::WINDOW_DESTROYED_EVENT, shell::Json{{"label", label}});
    }
    std::expected<std::shared_ptr<shell::Window>, std::string> create_window(shell::WindowOptions options) override {
        std::lock_guard lock(mutex_);
        if (create_window_error) return std::unexpected(*create_window_error);
        if (windows_.contains(options.label))
            return std::unexpected("a window labelled " + options.label + " already exists");
        // Copied first, because `options` is moved into the window while the label is still needed
        // as the key.
        auto label = options.label;
        auto window = std::make_shared<FakeWindow>(label, std::move(options));
        // Runs with `mutex_` held and before the window is listed, so it may set up the window but
        // must not call FakeApp methods that take the lock. This is the place to script failures
        // for a window's first calls.
        if (on_create) on_create(*window);
        windows_[label] = window;
        order_.push_back(label);
        return window;
    }
    // Runs on every window create_window() builds, before it is handed out.
    std::function<void(FakeWindow&)> on_create;
    std::vector<std::shared_ptr<shell::Window>> windows() override {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<shell::Window>> out;
        // `order_` gives the order of creation, which the map, sorted by label, does not. at()
        // throws if a label in `order_` has no window, so both must change together.
        for (auto& label : order_) out.push_back(windows_.at(label));
        return out;
    }
    std::expected<shell::PhysicalPosition, std::string> cursor_position() const override { return cursor; }
    std::expected<std::optional<shell::Monitor>, std::string> primary_monitor() const override { return primary; }
    std::expected<std::optional<shell::Monitor>, std::string> monitor_at(shell::PhysicalPosition p) const override {
        if (monitor_at_error) return std::unexpected(*monitor_at_error);
        // The right and bottom edges are outside: a monitor at x = 0 with width 1920 covers 0 to
        // 1919. The sum is made in signed 64 bits for monitors left of the origin: at x = -1920
        // the edge is 0, so -5 is inside. The first match wins.
        for (const auto& m : monitors)
            if (p.x >= m.position.x && p.y >= m.position.y && p.x < m.position.x + std::int64_t(m.size.width) &&
                p.y < m.position.y + std::int64_t(m.size.height))
                return m;
        return std::nullopt;
    }

    std::expected<std::unique_ptr<shell::HotkeyService>, std::string> start_hotkeys(shell::HotkeyHandler on_key) override {
        // A scripted failure leaves `handler` and `running` as they were.
        if (hotkeys.start_failure) return std::unexpected(*hotkeys.start_failure);
        hotkeys.handler = std::move(on_key);
        hotkeys.running = true;
        // The service refers to the `hotkeys` member, so the module must drop it before this
        // FakeApp goes.
        return std::make_unique<FakeHotkeys::Service>(hotkeys);
    }
    FakeHotkeys hotkeys;

    // Dialogs are recorded and answered at once: message dialogs as dismissed,
    // file dialogs with `next_file_choice`.
    void message_dialog(shell::MessageDialog dialog, std::function<void()> done) override {
        {
            std::lock_guard lock(mutex_);
            messages.push_back(std::move(dialog));
        }
        // Called after the lock is released, so `done` may open another dialog or emit. It runs on
        // the caller's thread, before message_dialog() returns.
        if (done) done();
    }
    void message_dialog_blocking(shell::MessageDialog dialog) override {
        std::lock_guard lock(mutex_);
        messages.push_back(std::move(dialog));
    }
    // Answered at once with `next_choice`.
    void choice_dialog(shell::MessageDialog dialog, std::function<void(bool)> done) override {
        {
            std::lock_guard lock(mutex_);
            messages.push_back(std::move(dialog));
        }
        if (done) done(next_choice);
    }
    bool next_choice = true;
    void file_dialog(shell::FileDialog dialog, std::function<void(std::vector<std::filesystem::path>)> done) override {
        // Goes through the blocking form, so both kinds end up in `file_dialogs`. Its lock is gone
        // by the time `done` runs.
        auto paths = file_dialog_blocking(std::move(dialog));
        if (done) done(std::move(paths));
    }
    std::vector<std::filesystem::path> file_dialog_blocking(shell::FileDialog dialog) override {
        std::lock_guard lock(mutex_);
        file_dialogs.push_back(std::move(dialog));
        // Not used up: later dialogs get the same paths until the test sets others.
        return next_file_choice;
    }

    // The tray and the application menu are kept as the modules built them.
    // Like the real shell, they are built and changed on the main thread only.
    shell::Result create_tray(shell::TrayOptions options) override {
        // The wrong thread is reported as an ordinary error, ahead of the scripted one, so a
        // module that ignores the result ends up without a tray.
        if (!is_main_thread()) return std::unexpected(std::string("the tray is built on the main thread only"));
        if (create_tray_error) return std::unexpected(*create_tray_error);
        // One tray at a time; a second one is refused and the first is kept.
        if (tray) return std::unexpected("the tray icon " + tray->id + " exists already");
        tray = std::move(options);
        return {};
    }
    shell::Result set_tray_item_text(std::string_view item_id, const std::string& text) override {
        if (!is_main_thread()) return std::unexpected(std::string("the tray is changed on the main thread only"));
        if (!tray) return std::unexpected(std::string("there is no tray icon"));
        // Changes the first item with this id and skips separators. An unknown id is an error and
        // leaves the menu as it was.
        for (auto& item : tray->menu)
            if (!item.is_separator() && item.id == item_id) {
                item.text = text;
                return {};
            }
        return std::unexpected("the tray menu has no item " + std::string(item_id));
    }
    // The text of a tray item, empty when there is none.
    std::string tray_text(std::string_view item_id) const {
        if (tray)
            for (auto& item : tray->menu)
                if (item.id == item_id) return item.text;
        return {};
    }
    shell::MenuBar default_menu_bar() const override { return default_bar; }
    shell::Result set_application_menu(shell::MenuBar menu) override {
        if (!is_main_thread()) return std::unexpected(std::string("the menu is installed on the main thread only"));
        // On failure an earlier `application_menu` stays in place.
        if (application_menu_error) return std::unexpected(*application_menu_error);
        application_menu = std::move(menu);
        return {};
    }
    // Only stored; the test picks a menu entry by calling `application_menu_handler` itself.
    void on_application_menu_event(shell::MenuHandler handler) override { application_menu_handler = std::move(handler); }

    std::optional<shell::TrayOptions> tray;
    std::optional<std::string> create_tray_error;
    shell::MenuBar default_bar = shell::standard_menu_bar("Nimbrett待办");
    std::optional<shell::MenuBar> application_menu;
    std::optional<std::string> application_menu_error;
    shell::MenuHandler application_menu_handler;

    const std::vector<std::string>& arguments() const override { return args; }
    void exit(int code) override {
        // The process goes on, so code after an exit() call still runs in a test. restart()
        // likewise only counts.
        std::lock_guard lock(mutex_);
        exit_codes.push_back(code);
    }
    void restart() override {
        std::lock_guard lock(mutex_);
        ++restarts;
    }

    // Drops queued main-thread tasks without running them.
    void discard_main() {
        // Declared before the lock so that it is destroyed after the unlock: what the tasks
        // captured may call back into this app as it goes. Timed tasks not yet due are kept.
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(main_queue_);
    }

    std::optional<std::string> create_window_error;
    shell::PhysicalPosition cursor;
    std::optional<shell::Monitor> primary;
    std::vector<shell::Monitor> monitors; // what monitor_at() looks through
    std::optional<std::string> monitor_at_error;
    std::vector<shell::MessageDialog> messages;
    std::vector<shell::FileDialog> file_dialogs;
    std::vector<std::filesystem::path> next_file_choice;
    std::vector<std::string> args{"quorvan_fesk"};
    std::vector<int> exit_codes;
    int restarts = 0;

    std::vector<EmittedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<EmittedEvent> events_named(std::string_view name) const {
        std::vector<EmittedEvent> out;
        // Works on the copy events() returns, so the lock is not held while filtering; the name
        // must match exactly.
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
        // The matching handlers are copied under the lock and called without it, so a listener may
        // emit, listen or unlisten. One that is removed by an earlier handler of the same round
        // still gets this event. They run on the emitting thread.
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
    std::filesystem::path test_data_dir_;
    // Taken when the object is built, so build the FakeApp on the thread that will drain the
    // queue.
    std::thread::id main_thread_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> main_queue_;
    bool loop_running_ = true;
    // Moves only through advance_clock(), which makes timed tasks independent of how fast the test
    // runs.
    std::chrono::milliseconds clock_{0};
    std::multimap<std::chrono::milliseconds, std::function<void()>> timers_;
    std::vector<EmittedEvent> events_;
    std::vector<shell::WindowRequest> window_requests_;
    std::vector<shell::PageKeys> page_keys_;
    std::map<shell::ListenerId, std::pair<std::string, std::function<void(const shell::Json&)>>> listeners_;
    shell::ListenerId next_listener_ = 0;
    std::vector<std::thread> threads_;
    std::map<std::string, std::shared_ptr<shell::Window>> windows_;
    std::vector<std::string> order_;
};

// A fresh temporary folder removed when the test ends.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
        // mkdtemp() writes the chosen letters over the X's in place, so it needs a writable
        // buffer; `path_` copies the result before `tmpl` goes.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // The error_code form keeps the destructor from throwing; a folder that cannot be removed
        // is left behind silently.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Not copyable, since the first copy to go would delete the folder the other still uses.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace test_support
