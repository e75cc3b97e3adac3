/*
 * Drives a wallpaper pool without threads or a clock: the hooks put its rendering jobs, main loop
 * jobs and timers into plain containers, and each test decides when they run. A picture is a
 * single red value held in a state that test and source share, so writing that state changes the
 * desktop and the first pixel tells which picture came back. With nothing stored yet, asking with
 * true renders on the spot, while false leaves the work to the queue, whose result shows after the
 * job has run.
 */
#include <gtest/gtest.h>

#include <deque>

#include "bridges/glass/pool.h"

namespace {

using namespace bridges::glass;
using Job = std::function<void()>;

// The pool's surroundings by hand: the queue and the main loop run when the
// test says so; the timer ticks when the test calls it.
struct Host {
    std::vector<Screen> screens{{7, 0, 0, 8, 8}};
    std::deque<Job> queue, main;
    std::vector<std::function<bool()>> timers;

    // The hooks hold a bare pointer to this Host, so it must stay in place and outlive the pool
    // that gets them.
    PoolHost hooks() {
        return {[this] { return screens; }, [this](Job j) { queue.push_back(std::move(j)); },
                [this](Job j) { main.push_back(std::move(j)); },
                [this](std::function<bool()> t) { timers.push_back(std::move(t)); }};
    }
    // Runs the oldest job, then main until it is empty, jobs added meanwhile included, so whatever
    // a rendering hands over has landed on return. The queue must not be empty. Each job is taken
    // off before it runs, so it may add others.
    void render_one() {
        auto j = std::move(queue.front());
        queue.pop_front();
        j();
        while (!main.empty()) {
            auto m = std::move(main.front());
            main.pop_front();
            m();
        }
    }
    void render_all() {
        while (!queue.empty()) render_one();
    }
};

// A picture named by its colour's red byte; a file rewritten keeps its name
// and gets a new modification time.
struct Source final : PictureSource {
    struct State {
        int red = 0; // 0: no picture can be read now
        long long modified = 1;
        bool fails = false;
        int renders = 0, requests = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::optional<PictureRequest> request_for(const Screen& screen) override {
        ++state->requests;
        if (!state->red) return std::nullopt;
        PictureRequest r;
        r.signature = {.uri = "file:///" + std::to_string(state->red),
                       .modified = state->modified,
                       .screen = std::to_string(screen.width)};
        // The colour and the failure are copied when the request is made, so a queued job still
        // renders its own picture after the test has moved on; the render counter is shared.
        r.render = [s = state, red = state->red, fails = state->fails] {
            ++s->renders;
            return fails ? nullptr : render_fill({red / 255.0, 0, 0, 1}, 8, 8);
        };
        return r;
    }
};

// Cairo keeps the pixel as a 32-bit word with blue lowest, so on a little-endian machine byte 2 is
// red. No picture gives 0, the value that also means none in the source.
int red_of(const Picture& p) {
    if (!p) return 0;
    cairo_surface_flush(p.get());
    return cairo_image_surface_get_data(p.get())[2];
}

struct Client final : WallpaperClient {
    QVWallpaperPool& pool;
    std::optional<Screen> screen;
    Picture image;
    bool is_hidden = false;
    int ready = 0, refreshed = 0;
    Client(QVWallpaperPool& p, Screen s) : pool(p), screen(s) {}
    bool hidden() const override { return is_hidden; }
    void refresh_source() override {
        ++refreshed;
        // True is passed only while there is no image, and an empty answer leaves the one held so
        // far.
        if (Picture answer = pool.image_for_screen(screen, !image)) image = answer;
    }
    void wallpaper_ready() override { ++ready; }
};

class Pool : public ::testing::Test {
protected:
    Host host_;
    // The pool below takes ownership of this, so the order of the members matters: state_ copies
    // the shared state first.
    Source* source_ = new Source;
    std::shared_ptr<Source::State> state_ = source_->state;
    QVWallpaperPool pool_{host_.hooks(), std::unique_ptr<PictureSource>(source_)};
    Screen screen_{7, 0, 0, 8, 8};
};

TEST_F(Pool, FirstPictureAtOnceThenChangesOffTheMainThread) {
    state_->red = 10;
    Client client(pool_, screen_);
    pool_.watch(&client);
    client.refresh_source();
    EXPECT_EQ(red_of(client.image), 10);
    EXPECT_TRUE(host_.queue.empty());

    // Rewritten in place: rendered anew at the next tick, the old picture
    // drawn meanwhile.
    state_->modified = 2;
    ASSERT_EQ(host_.timers.size(), 1u);
    // True keeps the timer going. The new modification time alone changes the signature, which
    // puts one job in the queue.
    EXPECT_TRUE(host_.timers[0]());
    EXPECT_EQ(host_.queue.size(), 1u);
    EXPECT_EQ(red_of(client.image), 10);
    host_.render_all();
    EXPECT_EQ(client.ready, 1);
    client.refresh_source();
    EXPECT_EQ(state_->renders, 2);
    EXPECT_EQ(host_.queue.size(), 0u);

    // With every client hidden a tick asks for nothing.
    client.is_hidden = true;
    state_->modified = 3;
    EXPECT_TRUE(host_.timers[0]());
    EXPECT_TRUE(host_.queue.empty());
    EXPECT_EQ(client.refreshed, 2);
}

TEST_F(Pool, ATickAsksOncePerScreenAndAChangedScreenHasEveryClientLookAgain) {
    state_->red = 10;
    Client first(pool_, screen_), second(pool_, screen_);
    pool_.watch(&first);
    pool_.watch(&second);
    first.refresh_source();
    second.refresh_source();
    const int asked = state_->requests;
    ASSERT_EQ(host_.timers.size(), 1u);
    EXPECT_TRUE(host_.timers[0]());
    EXPECT_EQ(state_->requests, asked + 1);
    EXPECT_EQ(first.refreshed + second.refreshed, 2) << "the windows were asked where they are";

    // The screen resized: each window asks for its screen again.
    host_.screens = {{7, 0, 0, 16, 8}};
    // The width goes from 8 to 16, so the signature's screen text changes and the stored picture
    // no longer matches. A client keeps its own copy of the screen, which has to follow by hand
    // before the tick. Both then ask for the same signature and share one job, the second
    // rendering after the one at the start.
    first.screen = second.screen = host_.screens[0];
    EXPECT_TRUE(host_.timers[0]());
    EXPECT_EQ(first.refreshed, 2);
    EXPECT_EQ(second.refreshed, 2);
    host_.render_all();
    EXPECT_EQ(red_of(first.image), 10);
    EXPECT_EQ(state_->renders, 2) << "one rendering for the resized screen";
}

TEST_F(Pool, LateRenderingsNeverOverwriteANewerPicture) {
    state_->red = 10; // A
    ASSERT_EQ(red_of(pool_.image_for_screen(screen_, true)), 10);

    // A -> B -> A while B renders: B is dropped when it lands.
    state_->red = 20;
    (void)pool_.image_for_screen(screen_, false);
    state_->red = 10;
    EXPECT_EQ(red_of(pool_.image_for_screen(screen_, false)), 10);
    host_.render_all();
    EXPECT_EQ(red_of(pool_.image_for_screen(screen_, false)), 10);

    // A -> B -> C while B renders: B is dropped, C stored.
    state_->red = 20;
    (void)pool_.image_for_screen(screen_, false);
    state_->red = 30;
    (void)pool_.image_for_screen(screen_, false);
    EXPECT_EQ(host_.queue.size(), 2u);
    host_.render_one();
    EXPECT_EQ(red_of(pool_.image_for_screen(screen_, false)), 10);
    host_.render_one();
    EXPECT_EQ(red_of(pool_.image_for_screen(screen_, false)), 30);
    // The same picture asked for again while it renders: one rendering.
    state_->red = 40;
    (void)pool_.image_for_screen(screen_, false);
    (void)pool_.image_for_screen(screen_, false);
    // One job also shows that asking for C while it was under way queued no second C, which would
    // still be waiting here.
    EXPECT_EQ(host_.queue.size(), 1u);
}

TEST_F(Pool, AFailedPictureIsNotRetriedUntilItChanges) {
    state_->red = 10;
    state_->fails = true;
    EXPECT_FALSE(pool_.image_for_screen(screen_, true));
    EXPECT_FALSE(pool_.image_for_screen(screen_, true));
    // The second call finds the same signature as the failed one and returns nothing without
    // rendering. The new modification time below makes it a different picture.
    EXPECT_EQ(state_->renders, 1);
    state_->modified = 2;
    state_->fails = false;
    EXPECT_EQ(red_of(pool_.image_for_screen(screen_, true)), 10);
    // Unreadable now: the picture drawn so far stays.
    state_->red = 0;
    EXPECT_EQ(red_of(pool_.image_for_screen(screen_, false)), 10);
    EXPECT_FALSE(pool_.image_for_screen(std::nullopt, true));
}

TEST_F(Pool, AnUnpluggedScreenStartsAgainFromNothing) {
    state_->red = 10;
    ASSERT_TRUE(pool_.image_for_screen(screen_, true));
    // A rendering for the screen is on its way when it goes.
    state_->red = 20;
    (void)pool_.image_for_screen(screen_, false);
    host_.screens.clear();
    // The refresh has to run while the screen is gone: the same screen is back before the late
    // rendering lands, and that result must not revive the record.
    pool_.refresh();
    host_.screens = {screen_};
    host_.render_all();
    state_->red = 10;
    EXPECT_FALSE(pool_.image_for_screen(screen_, false)) << "the old record was kept";
    EXPECT_EQ(host_.queue.size(), 1u);
}

TEST_F(Pool, TheTimerStopsWithoutClientsAndStartsAgain) {
    {
        Client client(pool_, screen_);
        pool_.watch(&client);
        pool_.watch(&client);
        ASSERT_EQ(host_.timers.size(), 1u);
        EXPECT_TRUE(host_.timers[0]());
        pool_.forget(&client);
    }
    // One forget undoes both watch calls, and the next tick ends the timer by returning false. The
    // host keeps the ended timer in its list, so the count of 2 below means that a new one was
    // started.
    EXPECT_FALSE(host_.timers[0]());
    Client again(pool_, screen_);
    pool_.watch(&again);
    EXPECT_EQ(host_.timers.size(), 2u);
}

TEST(PoolSource, MadeWithTheFirstPictureAskedForNotForWindowsThatShowNone) {
    Host host;
    auto state = std::make_shared<Source::State>();
    state->red = 10;
    int made = 0;
    QVWallpaperPool pool(host.hooks(), [&]() -> std::unique_ptr<PictureSource> {
        ++made;
        auto source = std::make_unique<Source>();
        source->state = state;
        return source;
    });
    Client clear(pool, {7, 0, 0, 8, 8});
    clear.is_hidden = true;
    pool.watch(&clear);
    ASSERT_EQ(host.timers.size(), 1u);
    EXPECT_TRUE(host.timers[0]());
    pool.refresh();
    EXPECT_EQ(made, 0) << "no window shows glass yet";

    Client glass(pool, {7, 0, 0, 8, 8});
    pool.watch(&glass);
    glass.refresh_source();
    EXPECT_EQ(red_of(glass.image), 10);
    clear.is_hidden = false;
    clear.refresh_source();
    EXPECT_EQ(made, 1);

    // A source set by hand replaces the one still to be made.
    QVWallpaperPool replaced(host.hooks(), [&]() -> std::unique_ptr<PictureSource> {
        ++made;
        return nullptr;
    });
    auto by_hand = std::make_unique<Source>();
    by_hand->state = state;
    replaced.set_source(std::move(by_hand));
    EXPECT_EQ(red_of(replaced.image_for_screen(Screen{7, 0, 0, 8, 8}, true)), 10);
    // Still 1 from the first pool: the second pool's maker was not called.
    EXPECT_EQ(made, 1);
}

} // namespace
