// A GLib timeout or idle callback that runs once, owned by what it calls
// back into: armed again it starts over, and it never runs after its owner
// is gone. Main thread only.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <utility>

namespace shell::gtk {

class OneShot {
public:
    OneShot() = default;
    OneShot(OneShot&&) noexcept = default;
    OneShot& operator=(OneShot&& other) noexcept {
        cancel();
        pending_ = std::move(other.pending_);
        return *this;
    }
    ~OneShot() { cancel(); }

    // Runs `done` once in `ms`, in place of whatever was armed.
    void after(guint ms, std::function<void()> done) {
        arm(std::move(done), [&](gpointer pending) { return g_timeout_add(ms, &OneShot::fire, pending); });
    }
    // Runs `done` once the loop has nothing of a higher `priority` to do, in
    // place of whatever was armed.
    void when_idle(gint priority, std::function<void()> done) {
        arm(std::move(done),
            [&](gpointer pending) { return g_idle_add_full(priority, &OneShot::fire, pending, nullptr); });
    }
    void cancel() {
        if (pending_ && pending_->source) g_source_remove(pending_->source);
        pending_.reset();
    }
    [[nodiscard]] bool armed() const { return pending_ && pending_->source; }

private:
    // On the heap, where the source finds it however its owner moves.
    struct Pending {
        guint source = 0;
        std::function<void()> done;
    };

    template <typename Add> void arm(std::function<void()> done, Add add) {
        cancel();
        pending_ = std::make_unique<Pending>();
        pending_->done = std::move(done);
        pending_->source = add(pending_.get());
    }

    // Disarmed before the call, and nothing of the owner touched after it:
    // the callback may arm this again, or end its owner.
    static gboolean fire(gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        pending->source = 0;
        auto done = std::move(pending->done);
        done();
        return G_SOURCE_REMOVE;
    }

    std::unique_ptr<Pending> pending_;
};

} // namespace shell::gtk
