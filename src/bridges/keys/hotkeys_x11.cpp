/*
 * Grabs key combinations on the root window of an X display and reports their presses and releases
 * to a handler. One service thread uses the connection: grab, release and release_all queue a job,
 * wake the thread through an eventfd and wait for the result. That thread sleeps in poll, handles
 * key events and then runs queued jobs. X reports a refused grab through a process-wide error
 * handler, which stores the code in the service that owns the display, where the job reads it
 * after an XSync. The time of the last matched press is kept for last_hotkey_time.
 */
#include "bridges/keys/hotkeys_x11.h"
#include "bridges/keys/key_names.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace bridges {

namespace {

// Server time of the last press that matched a grab, 0 before the first. Relaxed access is enough,
// as no other data is published along with it.
std::atomic<std::uint32_t> LAST_PRESS_TIME{0};

// Lock and NumLock must not matter: each combination is grabbed with every
// mix of the two.
constexpr unsigned IGNORED[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Our modifiers beside the X masks they are.
constexpr std::pair<unsigned, unsigned> MODIFIER_MASKS[] = {
    {support::SHIFT, ShiftMask}, {support::CONTROL, ControlMask}, {support::ALT, Mod1Mask}, {support::SUPER, Mod4Mask}};

// Our modifiers as X masks (for a grab), or a press's X state as ours.
enum class Toward { x, ours };
// Bits without an entry in the table are dropped, Lock and NumLock among them. Toward ours, a
// state of ControlMask | Mod2Mask (4 | 16 = 20) gives just support::CONTROL; toward X, CONTROL and
// SHIFT give 4 | 1 = 5.
unsigned modifiers_toward(Toward toward, unsigned modifiers) {
    const bool to_x = toward == Toward::x;
    unsigned out = 0;
    for (auto [ours, x] : MODIFIER_MASKS)
        if (modifiers & (to_x ? ours : x)) out |= to_x ? x : ours;
    return out;
}

// Xlib has one error handler for the whole process. Ours answers for our
// connections and hands every other error to the handler it replaced (GDK's).
std::mutex errors_mutex;
// One entry for each live service, from its constructor to its destructor, pointing at its error_.
// Guarded by errors_mutex.
std::vector<std::pair<Display*, std::atomic<int>*>> error_sinks;
XErrorHandler previous_handler = nullptr;

// Runs on the thread that reads the error from its connection, for our displays usually inside an
// XSync. The inner block ends the lock before the previous handler is called, so foreign code does
// not run under it.
int on_x_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(errors_mutex);
        for (auto& [d, sink] : error_sinks)
            if (d == display) {
                sink->store(event->error_code);
                return 0;
            }
    }
    return previous_handler ? previous_handler(display, event) : 0;
}

class X11Hotkeys final : public support::HotkeyService {
public:
    static std::expected<std::unique_ptr<support::HotkeyService>, std::string> start(const char* display_name,
                                                                           support::HotkeyHandler on_key) {
        Display* display = XOpenDisplay(display_name);
        if (!display) return std::unexpected("无法连接 X 显示 " + std::string(display_name ? display_name : ""));
        int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            XCloseDisplay(display);
            return std::unexpected(std::string("无法创建快捷键线程的唤醒通道"));
        }
        // Without it a held key repeats as release + press pairs.
        XkbSetDetectableAutoRepeat(display, True, nullptr);
        // From here the service owns both the display and the eventfd, and its destructor closes
        // them.
        return std::unique_ptr<support::HotkeyService>(new X11Hotkeys(display, wake, std::move(on_key)));
    }

    ~X11Hotkeys() override {
        // Setting stopping_ through a job also wakes the thread from poll, so the loop sees the
        // flag. After the join nothing uses the connection; the sink is removed before error_ goes
        // away with this object. Grabs need no release here, as the X server drops them when the
        // connection closes.
        run_on_thread([this] {
            stopping_ = true;
            return std::expected<void, std::string>{};
        });
        thread_.join();
        {
            std::lock_guard lock(errors_mutex);
            std::erase_if(error_sinks, [&](auto& sink) { return sink.first == display_; });
        }
        XCloseDisplay(display_);
        ::close(wake_);
    }

    std::expected<void, std::string> grab(const support::KeyCombination& combination,
                                          const support::HotkeyUse&) override {
        return run_on_thread([this, combination] { return grab_now(combination); });
    }
    std::expected<void, std::string> release(const support::KeyCombination& combination) override {
        return run_on_thread([this, combination] { return release_now(combination); });
    }
    std::expected<void, std::string> release_all() override {
        return run_on_thread([this] {
            // Takes back whatever this client grabbed on the root window in one request. held_
            // stays, so a key that is still down gets its release reported.
            XUngrabKey(display_, AnyKey, AnyModifier, DefaultRootWindow(display_));
            XSync(display_, False);
            grabbed_.clear();
            return std::expected<void, std::string>{};
        });
    }

private:
    using Job = std::function<std::expected<void, std::string>()>;

    X11Hotkeys(Display* display, int wake, support::HotkeyHandler on_key)
        : display_(display), wake_(wake), on_key_(std::move(on_key)) {
        {
            std::lock_guard lock(errors_mutex);
            error_sinks.emplace_back(display_, &error_);
            // Installed once for the process. A second installation would get on_x_error back as
            // the previous handler, and foreign errors would then recurse without end.
            if (!previous_handler) previous_handler = XSetErrorHandler(on_x_error);
        }
        thread_ = std::thread([this] { run(); });
    }

    // Hands `job` to the service thread, which alone talks on the connection,
    // and waits for its answer.
    std::expected<void, std::string> run_on_thread(Job job) {
        // The calling thread must not be the service thread, which would wait here for a job that
        // it alone can run; that rules out calls from inside on_key_. The job is queued before the
        // wake-up, or the thread could wake to an empty queue and sleep again.
        std::packaged_task<std::expected<void, std::string>()> task(std::move(job));
        auto answer = task.get_future();
        {
            std::lock_guard lock(jobs_mutex_);
            jobs_.push_back(std::move(task));
        }
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        return answer.get();
    }

    std::expected<void, std::string> grab_now(const support::KeyCombination& combination) {
        KeySym keysym = keysym_of(combination.code);
        // Keycode 0 stands for both failures: a code with no keysym, and a keysym that no key of
        // this keyboard has.
        KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
        if (keycode == 0) return std::unexpected("键盘上没有按键 " + combination.code);
        unsigned modifiers = modifiers_toward(Toward::x, combination.modifiers);
        Window root = DefaultRootWindow(display_);
        // Xlib sends grabs without waiting for an answer, so errors show up by the XSync. Clearing
        // error_ first keeps an older error from being blamed on this grab. For Control the masks
        // are 4, 6, 20 and 22.
        error_ = 0;
        for (unsigned extra : IGNORED) XGrabKey(display_, keycode, modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        if (int code = error_.exchange(0); code != 0) {
            // One refused variant fails the whole grab, so the four are undone together; otherwise
            // the shortcut would work or not depending on the lock keys.
            for (unsigned extra : IGNORED) XUngrabKey(display_, keycode, modifiers | extra, root);
            XSync(display_, False);
            error_ = 0;
            if (code == BadAccess) return std::unexpected(std::string("已被其他程序占用"));
            return std::unexpected("X 服务器拒绝了该快捷键（错误代码 " + std::to_string(code) + "）");
        }
        grabbed_.push_back({keycode, modifiers, combination});
        return {};
    }

    std::expected<void, std::string> release_now(const support::KeyCombination& combination) {
        // A combination that was not grabbed counts as released. The ungrab uses the keycode and
        // mask stored at grab time, so a keyboard mapping changed since then does not matter.
        auto it = std::ranges::find(grabbed_, combination, &Grab::combination);
        if (it == grabbed_.end()) return {};
        Window root = DefaultRootWindow(display_);
        error_ = 0;
        for (unsigned extra : IGNORED) XUngrabKey(display_, it->keycode, it->modifiers | extra, root);
        XSync(display_, False);
        grabbed_.erase(it);
        if (int code = error_.exchange(0); code != 0)
            return std::unexpected("X 服务器未能释放该快捷键（错误代码 " + std::to_string(code) + "）");
        return {};
    }

    // A release belongs to the press of its key, whatever modifiers were let
    // go before it.
    void key_event(const XKeyEvent& event, bool pressed) {
        if (!pressed) {
            // With Control+K held and Control let go first, the release of K arrives without the
            // Control bit; comparing the keycode alone still finds it.
            if (held_ && held_->first == event.keycode) {
                on_key_(held_->second, false);
                held_.reset();
            }
            return;
        }
        unsigned modifiers = modifiers_toward(Toward::ours, event.state);
        for (const Grab& g : grabbed_)
            if (g.keycode == event.keycode && g.combination.modifiers == modifiers) {
                // A held key repeats as further presses, and each one comes through here and calls
                // the handler with true again. The time is stored before the handler runs, so
                // last_hotkey_time called from it gives this press.
                held_.emplace(g.keycode, g.combination);
                LAST_PRESS_TIME.store(static_cast<std::uint32_t>(event.time), std::memory_order_relaxed);
                on_key_(g.combination, true);
                return;
            }
    }

    // Sleeps in poll() on the connection and the wake-up channel.
    void run() {
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
        while (!stopping_) {
            // Emptied before each poll: an XSync in a job may have read events into Xlib's own
            // queue, and the socket then shows nothing to wake for.
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == KeyPress || event.type == KeyRelease) key_event(event.xkey, event.type == KeyPress);
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                // Reading sets the eventfd's counter back to zero however many wake-ups it holds:
                // two callers may leave a 2 and get one round. That is why the whole queue is
                // taken, and the jobs run outside the lock so that callers can go on queueing.
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
                std::deque<std::packaged_task<std::expected<void, std::string>()>> jobs;
                {
                    std::lock_guard lock(jobs_mutex_);
                    jobs.swap(jobs_);
                }
                for (auto& job : jobs) job();
            }
        }
    }

    // A combination in both forms: `modifiers` goes into X requests, while events are compared
    // with the modifiers in `combination`.
    struct Grab {
        KeyCode keycode;
        unsigned modifiers; // X modifier mask
        support::KeyCombination combination;
    };

    Display* display_;
    int wake_;
    support::HotkeyHandler on_key_;
    std::atomic<int> error_{0};
    std::vector<Grab> grabbed_; // the service thread's alone, as is
    // The shortcut whose key is down, kept apart from grabbed_ so that its release is still
    // reported after the grab is gone.
    std::optional<std::pair<KeyCode, support::KeyCombination>> held_;
    bool stopping_ = false;     // the service thread's alone
    std::mutex jobs_mutex_;
    std::deque<std::packaged_task<std::expected<void, std::string>()>> jobs_;
    std::thread thread_;
};

} // namespace

// Tells whether a key event seen on `display` is `combination`, by the same rules as a grab: lock
// keys in `state` do not count, the other modifiers must match exactly, and a code without a
// keysym matches nothing.
bool x11_key_is(Display* display, unsigned keycode, unsigned state, const support::KeyCombination& combination) {
    KeySym keysym = keysym_of(combination.code);
    return keysym != NoSymbol && modifiers_toward(Toward::ours, state) == combination.modifiers &&
           XKeysymToKeycode(display, keysym) == keycode;
}

std::uint32_t last_hotkey_time() { return LAST_PRESS_TIME.load(std::memory_order_relaxed); }

std::expected<std::unique_ptr<support::HotkeyService>, std::string>
start_x11_hotkeys(const char* display_name, support::HotkeyHandler on_key) {
    return X11Hotkeys::start(display_name, std::move(on_key));
}

} // namespace bridges
