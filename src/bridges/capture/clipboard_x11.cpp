#include "bridges/capture/clipboard_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/sync.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "bridges/capture/capture_x11.h"
#include "support/server_time.h"

namespace bridges::capture {
namespace {

// The largest piece one property change carries, where the server takes
// requests that large; larger images go in pieces. Each piece costs the
// requestor a round trip, which a server busy with a 4K editor's frames
// makes long.
constexpr std::size_t MAX_PIECE = std::size_t(8) << 20;

std::size_t piece_for(Display* d) {
    long units = XExtendedMaxRequestSize(d);
    if (units <= 0) units = XMaxRequestSize(d);
    // Four bytes a unit, less the request's own header.
    return std::clamp<std::size_t>(std::size_t(units) * 4 - 64, 1 << 16, MAX_PIECE);
}

struct Atoms {
    Atom clipboard, targets, timestamp, multiple, atom_pair, incr, png, manager, save_targets, slot;
    explicit Atoms(Display* d)
        : clipboard(XInternAtom(d, "CLIPBOARD", False)), targets(XInternAtom(d, "TARGETS", False)),
          timestamp(XInternAtom(d, "TIMESTAMP", False)), multiple(XInternAtom(d, "MULTIPLE", False)),
          atom_pair(XInternAtom(d, "ATOM_PAIR", False)), incr(XInternAtom(d, "INCR", False)),
          png(XInternAtom(d, "image/png", False)), manager(XInternAtom(d, "CLIPBOARD_MANAGER", False)),
          save_targets(XInternAtom(d, "SAVE_TARGETS", False)), slot(XInternAtom(d, "QV_CLIPBOARD", False)) {}
};

// The clipboard's threads, which end before the process does: at exit,
// Xlib's own teardown frees the locks that a thread still in it would take
// next. Ended at exit by a guard made at the first thread, after every record
// those threads use, and so run before any of them is gone.
class Threads {
public:
    Threads() {
        if (::pipe2(exit_, O_CLOEXEC) != 0) exit_[0] = exit_[1] = -1;
    }
    void end();
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    // Runs `work` on a thread of its own, unless the process is ending.
    template <class Work> void start(Work work) {
        std::lock_guard lock(mutex_);
        if (ending_) return;
        for (auto& t : ended_) t.join();
        ended_.clear();
        std::uint64_t id = ++started_;
        running_.emplace(id, std::thread([this, id, work = std::move(work)]() mutable {
            work();
            std::lock_guard lock(mutex_);
            ended_.push_back(std::move(running_.extract(id).mapped()));
            changed_.notify_all();
        }));
    }
    [[nodiscard]] bool ending() {
        std::lock_guard lock(mutex_);
        return ending_;
    }
    // Readable once the process ends; -1 where it could not be made.
    [[nodiscard]] int exit_fd() const { return exit_[0]; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ending_ = false;
    std::uint64_t started_ = 0;
    std::map<std::uint64_t, std::thread> running_;
    std::vector<std::thread> ended_; // joined by the next start
    int exit_[2];
};

Threads& threads() {
    // Never freed: a thread that outlives the wait at exit still finds it.
    static Threads* const all = new Threads;
    static const struct AtExit {
        Threads* threads;
        ~AtExit() { threads->end(); }
    } at_exit{all};
    return *all;
}

// Waits for the next event on `d`: false once the process ends, also while
// events keep coming.
bool event_before_exit(Display* d) {
    for (;;) {
        bool queued = XPending(d) > 0;
        pollfd fds[] = {{ConnectionNumber(d), POLLIN, 0}, {threads().exit_fd(), POLLIN, 0}};
        if (::poll(fds, 2, queued ? 0 : -1) < 0 && errno != EINTR) return false;
        if (fds[1].revents != 0) return false;
        if (queued) return true;
    }
}

class Owner {
public:
    Owner(Connection x, const Atoms& atoms, Window window, Time since, std::string bytes)
        : x_(std::move(x)), atoms_(atoms), window_(window), since_(since), bytes_(std::move(bytes)),
          piece_(piece_for(x_.get())) {}

    // Until another client takes the clipboard or the process ends. A
    // transfer in pieces still under way then is cut short: its requestor
    // gives up on it.
    void serve() {
        Display* d = x_.get();
        while (event_before_exit(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionClear && e.xselectionclear.window == window_) break;
            if (e.type == SelectionRequest) answer(e.xselectionrequest);
            else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) next_piece(e.xproperty);
            XFlush(d);
            (void)x_.take_error(); // a requestor that went away meanwhile
        }
        XDestroyWindow(d, window_);
    }

private:
    // Writes `target` into `property` of `requestor`; false for a target we
    // do not offer.
    bool convert(Window requestor, Atom target, Atom property) {
        Display* d = x_.get();
        if (target == atoms_.targets) {
            Atom offered[] = {atoms_.targets, atoms_.timestamp, atoms_.multiple, atoms_.png};
            XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), 4);
        } else if (target == atoms_.timestamp) {
            long time = static_cast<long>(since_);
            XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&time), 1);
        } else if (target == atoms_.png && bytes_.size() <= piece_) {
            XChangeProperty(d, requestor, property, atoms_.png, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes_.data()), static_cast<int>(bytes_.size()));
        } else if (target == atoms_.png) {
            // The requestor deletes the property to ask for each next piece.
            XSelectInput(d, requestor, PropertyChangeMask);
            long size = static_cast<long>(bytes_.size());
            XChangeProperty(d, requestor, property, atoms_.incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            transfers_[{requestor, property}] = 0;
        } else {
            return false;
        }
        return true;
    }

    // MULTIPLE: pairs of target and property in the request's property; a
    // target we do not offer gets None for its property.
    bool convert_multiple(Window requestor, Atom property) {
        Display* d = x_.get();
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, requestor, property, 0, 1 << 16, False, atoms_.atom_pair, &type, &format, &count,
                               &after, &data) != Success ||
            type != atoms_.atom_pair || format != 32 || !data) {
            if (data) XFree(data);
            return false;
        }
        auto* pairs = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i + 1 < count; i += 2)
            if (pairs[i] == atoms_.multiple || !convert(requestor, pairs[i], pairs[i + 1])) pairs[i + 1] = None;
        XChangeProperty(d, requestor, property, atoms_.atom_pair, 32, PropModeReplace, data, static_cast<int>(count));
        XFree(data);
        return true;
    }

    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // A requestor of before ICCCM names no property: the target serves.
        Atom property = request.property == None ? request.target : request.property;
        bool ours = request.selection == atoms_.clipboard && request.owner == window_ &&
                    (request.time == CurrentTime || support::server_time_not_before(request.time, since_));
        if (ours && (request.target == atoms_.multiple ? request.property != None &&
                                                             convert_multiple(request.requestor, property)
                                                       : convert(request.requestor, request.target, property)))
            reply.property = property;
        XSendEvent(x_.get(), request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    }

    void next_piece(const XPropertyEvent& deleted) {
        auto it = transfers_.find({deleted.window, deleted.atom});
        if (it == transfers_.end()) return;
        std::size_t& sent = it->second;
        std::size_t piece = std::min(piece_, bytes_.size() - sent);
        // The last piece is an empty one.
        XChangeProperty(x_.get(), deleted.window, deleted.atom, atoms_.png, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes_.data() + sent), static_cast<int>(piece));
        if (piece == 0) transfers_.erase(it);
        else sent += piece;
    }

    Connection x_;
    Atoms atoms_;
    Window window_;
    Time since_;
    std::string bytes_;
    std::size_t piece_;
    std::map<std::pair<Window, Atom>, std::size_t> transfers_; // requestor and property → bytes sent
};

// A connection with its window and a time of the server's, made before the
// bytes are known: taking the clipboard is then one request and one check.
// Opening a connection alone is several round trips, and while a 4K editor
// floods the server with its frames each of them waits behind those.
struct Prepared {
    Connection x;
    Atoms atoms;
    Window window;
    Time since;
    bool manager; // a clipboard manager ran when it was made
};

std::unique_ptr<Prepared> prepare() {
    auto x = Connection::open();
    if (!x) return nullptr;
    Display* d = x->get();
    // The server serves this connection first whenever it has requests: the
    // pastes it answers are what a user waits for.
    int sync_event = 0, sync_error = 0, major = 0, minor = 0;
    if (XSyncQueryExtension(d, &sync_event, &sync_error) && XSyncInitialize(d, &major, &minor))
        XSyncSetPriority(d, None, 100);
    Atoms atoms(d);
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    // The selection wants a time of the server's: that of an empty change to
    // a property of our window.
    XSelectInput(d, window, PropertyChangeMask);
    XChangeProperty(d, window, atoms.slot, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent changed;
    XWindowEvent(d, window, PropertyChangeMask, &changed);
    bool manager = XGetSelectionOwner(d, atoms.manager) != None;
    (void)x->take_error();
    return std::make_unique<Prepared>(std::move(*x), atoms, window, changed.xproperty.time, manager);
}

std::atomic<unsigned long> user_time{0};


// The thread that made the spare connection waits to serve the copy made on
// it: a thread that exists already runs as soon as it is woken, where a new
// one on a loaded machine first waits behind every running task.
struct Server {
    std::mutex mutex;
    std::condition_variable handed;
    bool done = false;
    std::unique_ptr<Owner> owner; // none: the copy failed

    void hand(std::unique_ptr<Owner> served) {
        std::lock_guard lock(mutex);
        owner = std::move(served);
        done = true;
        handed.notify_one();
    }
};

std::mutex spare_mutex;
std::unique_ptr<Prepared> spare; // ready for the next copy
std::shared_ptr<Server> spare_server;

// The spare's thread stops waiting and the spare's connection closes, while
// the records of the connections are still there.
void Threads::end() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    {
        std::lock_guard lock(spare_mutex);
        if (spare_server) spare_server->hand(nullptr);
        spare.reset();
    }
    std::unique_lock lock(mutex_);
    if (exit_[1] >= 0) ::close(exit_[1]);
    // Without a way to wake the threads that serve a copy, or with a server
    // that stopped answering a round trip, they are left as they are rather
    // than let hold the exit up.
    bool ended = exit_[1] >= 0 && changed_.wait_for(lock, std::chrono::seconds(2), [&] { return running_.empty(); });
    if (!ended)
        for (auto& [id, t] : running_) t.detach();
    for (auto& t : ended_) t.join();
    ended_.clear();
}

} // namespace

void note_user_time(unsigned long time) { user_time = time; }

void prepare_clipboard() {
    threads().start([] {
        {
            std::lock_guard lock(spare_mutex);
            if (spare) return;
        }
        auto made = prepare();
        if (!made) return;
        auto server = std::make_shared<Server>();
        {
            std::lock_guard lock(spare_mutex);
            if (spare || threads().ending()) return;
            spare = std::move(made);
            spare_server = server;
        }
        std::unique_lock lock(server->mutex);
        server->handed.wait(lock, [&] { return server->done; });
        if (auto owner = std::move(server->owner)) {
            lock.unlock();
            owner->serve();
        }
    });
}

bool own_clipboard_png(std::string bytes) {
    std::unique_ptr<Prepared> prepared;
    std::shared_ptr<Server> server;
    {
        std::lock_guard lock(spare_mutex);
        prepared = std::move(spare);
        server = std::move(spare_server);
    }
    // The waiting thread ends with nothing to serve on every failure.
    struct Unserved {
        std::shared_ptr<Server>& server;
        ~Unserved() {
            if (server) server->hand(nullptr);
        }
    } unserved{server};
    if (!prepared) prepared = prepare();
    if (!prepared) return false;
    Display* d = prepared->x.get();
    const Atoms& atoms = prepared->atoms;
    Window window = prepared->window;
    Time since = support::later_server_time(prepared->since, user_time.load());
    XSetSelectionOwner(d, atoms.clipboard, window, since);
    if (XGetSelectionOwner(d, atoms.clipboard) != window) {
        // Another client took the clipboard after that time: a fresh one.
        XChangeProperty(d, window, atoms.slot, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent changed;
        XWindowEvent(d, window, PropertyChangeMask, &changed);
        since = changed.xproperty.time;
        XSetSelectionOwner(d, atoms.clipboard, window, since);
        if (XGetSelectionOwner(d, atoms.clipboard) != window) return false;
    }
    if (prepared->manager) {
        Atom kept[] = {atoms.png};
        XChangeProperty(d, window, atoms.slot, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(kept), 1);
        XConvertSelection(d, atoms.manager, atoms.save_targets, atoms.slot, window, since);
    }
    XFlush(d);
    auto owner = std::make_unique<Owner>(std::move(prepared->x), atoms, window, since, std::move(bytes));
    if (server) std::exchange(server, nullptr)->hand(std::move(owner));
    else threads().start([owner = std::move(owner)] { owner->serve(); });
    return true;
}

} // namespace bridges::capture
