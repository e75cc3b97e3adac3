// The application's glass on screen: every widget over a desktop picture
// with hard edges, given as the root pixmap or through the desktop settings,
// read back through a compositor. Glass blurs the edges away and keeps the
// squares apart; without it the edges show sharp through the page. The
// panels with a margin of their own keep that margin clear of glass.
#include "e2e/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "data/data.h"
#include "glass_x11/compositor.h"
#include "shell_gtk/child.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using namespace std::chrono_literals;

struct Rgb {
    int r, g, b;
};

// Squares of `size` pixels in two colours, the first one's corner at
// (`offset`, `offset`).
struct Checker {
    int size = 80, offset = 0;
    Rgb a, b;
};

constexpr Checker GREY{80, 0, {20, 20, 20}, {235, 235, 235}};
constexpr Checker COLOURED{80, 40, {220, 30, 30}, {30, 30, 220}};

cairo_surface_t* draw_checker(const Checker& c, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    for (int y = c.offset - c.size, j = 0; y < height; y += c.size, ++j)
        for (int x = c.offset - c.size, i = 0; x < width; x += c.size, ++i) {
            const Rgb& k = (i + j) % 2 ? c.b : c.a;
            cairo_set_source_rgb(cr, k.r / 255.0, k.g / 255.0, k.b / 255.0);
            cairo_rectangle(cr, x, y, c.size, c.size);
            cairo_fill(cr);
        }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

// The desktop behind the windows. The root window's background always shows
// the checker, and the compositor paints it; `property` names the root
// property that publishes the pixmap (_XROOTPMAP_ID for the application,
// _XSETROOT_ID for the compositor alone).
class Desktop {
public:
    Desktop(Display* x, const char* property) : x_(x), property_(XInternAtom(x, property, False)) {}
    ~Desktop() {
        XDeleteProperty(x_, DefaultRootWindow(x_), property_);
        XSetWindowBackground(x_, DefaultRootWindow(x_), BlackPixel(x_, DefaultScreen(x_)));
        XClearWindow(x_, DefaultRootWindow(x_));
        for (Pixmap p : pixmaps_) XFreePixmap(x_, p);
        XSync(x_, False);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // A pixmap over the whole screen, or one `tile` of four squares that the
    // root's background repeats.
    void show(const Checker& c, bool tile) {
        ::Window root = DefaultRootWindow(x_);
        int width = DisplayWidth(x_, DefaultScreen(x_)), height = DisplayHeight(x_, DefaultScreen(x_));
        if (tile) width = height = 2 * c.size;
        cairo_surface_t* picture = draw_checker(c, width, height);
        Pixmap pixmap = XCreatePixmap(x_, root, width, height, 24);
        XImage* image = XCreateImage(x_, DefaultVisual(x_, DefaultScreen(x_)), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(cairo_image_surface_get_data(picture)), width, height,
                                     32, cairo_image_surface_get_stride(picture));
        GC gc = XCreateGC(x_, pixmap, 0, nullptr);
        XPutImage(x_, pixmap, gc, image, 0, 0, 0, 0, width, height);
        XFreeGC(x_, gc);
        image->data = nullptr; // the surface's
        XDestroyImage(image);
        cairo_surface_destroy(picture);
        XSetWindowBackgroundPixmap(x_, root, pixmap);
        XClearWindow(x_, root);
        XChangeProperty(x_, root, property_, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pixmap),
                        1);
        XSync(x_, False);
        pixmaps_.push_back(pixmap);
    }

private:
    Display* x_;
    Atom property_;
    std::vector<Pixmap> pixmaps_;
};

// What a window shows of a checker: the median step across the squares'
// vertical edges, and the median difference between neighbouring squares'
// middles (each the mean of 9 x 9 pixels). The page's text barely moves
// either median.
struct Look {
    int edge = 0, contrast = 0;
    [[nodiscard]] bool glass() const { return edge <= 20 && contrast >= 40; }
};

class Screenshot {
public:
    explicit Screenshot(Display* x)
        : image_(XGetImage(x, DefaultRootWindow(x), 0, 0, DisplayWidth(x, DefaultScreen(x)),
                           DisplayHeight(x, DefaultScreen(x)), AllPlanes, ZPixmap)) {}
    ~Screenshot() { XDestroyImage(image_); }
    Screenshot(const Screenshot&) = delete;
    Screenshot& operator=(const Screenshot&) = delete;

    [[nodiscard]] Rgb at(int x, int y) const {
        unsigned long p = XGetPixel(image_, x, y);
        return {int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)};
    }

    // Inside the window, clear of its rounded corners and borders.
    [[nodiscard]] Look look(const e2e::ClientWindow& w, const Checker& c) const {
        const int margin = 28;
        int left = std::max(0, w.x + margin), top = std::max(0, w.y + margin);
        int right = std::min(image_->width, w.x + w.width - margin);
        int bottom = std::min(image_->height, w.y + w.height - margin);
        auto phase = [&](int v) { return ((v - c.offset) % c.size + c.size) % c.size; };
        std::vector<int> edges, contrasts;
        for (int x = left + 1; x < right; ++x) {
            if (phase(x) != 0) continue;
            for (int y = top; y < bottom; y += 4)
                if (phase(y) > 8 && phase(y) < c.size - 8) edges.push_back(difference(at(x - 1, y), at(x, y)));
        }
        for (int y = top + 4; y + 4 < bottom; ++y) {
            if (phase(y) != c.size / 2) continue;
            for (int x = left + 4; x + c.size + 4 < right; ++x)
                if (phase(x) == c.size / 2) contrasts.push_back(difference(mean(x, y), mean(x + c.size, y)));
        }
        return {median(edges), median(contrasts)};
    }

    // The largest step between neighbouring pixels along row `y` from
    // `from` to `to`, leaving out the checker's own edges.
    [[nodiscard]] int largest_step(int y, int from, int to, const Checker& c) const {
        int largest = 0;
        for (int x = from + 1; x <= to; ++x)
            if (((x - c.offset) % c.size + c.size) % c.size > 2)
                largest = std::max(largest, difference(at(x - 1, y), at(x, y)));
        return largest;
    }

    // The median step across the checker's vertical edges in row `y` from
    // `from` to `to`: sharp where the desktop shows as it is.
    [[nodiscard]] int edge_in_row(int y, int from, int to, const Checker& c) const {
        std::vector<int> edges;
        for (int x = from + 1; x <= to; ++x)
            if (((x - c.offset) % c.size + c.size) % c.size == 0) edges.push_back(difference(at(x - 1, y), at(x, y)));
        return median(edges);
    }

private:
    static int difference(Rgb a, Rgb b) {
        return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
    [[nodiscard]] Rgb mean(int x, int y) const {
        Rgb sum{0, 0, 0};
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                Rgb p = at(x + dx, y + dy);
                sum.r += p.r, sum.g += p.g, sum.b += p.b;
            }
        return {sum.r / 81, sum.g / 81, sum.b / 81};
    }
    static int median(std::vector<int> values) {
        if (values.empty()) return -1;
        std::ranges::nth_element(values, values.begin() + values.size() / 2);
        return values[values.size() / 2];
    }

    XImage* image_;
};

// Where the desktop's picture is: the root pixmap (of a desktop without
// settings of its own, or of one whose settings are not GNOME's while
// GNOME's name another picture), GNOME's settings on GNOME, or on KDE
// Plasma the default wallpaper of a user who never chose one and then the
// one they choose.
enum class Source {
    root_pixmap,
    root_pixmap_tile,
    root_pixmap_beside_unset_settings,
    root_pixmap_beside_gnome_settings,
    settings,
    plasma_new_user
};

std::string name_of(Source s) {
    switch (s) {
    case Source::root_pixmap: return "RootPixmap";
    case Source::root_pixmap_tile: return "RootPixmapTile";
    case Source::root_pixmap_beside_unset_settings: return "RootPixmapBesideUnsetSettings";
    case Source::root_pixmap_beside_gnome_settings: return "RootPixmapOnKdeBesideGnomeSettings";
    case Source::settings: return "Settings";
    case Source::plasma_new_user: return "PlasmaNewUser";
    }
    return "";
}

class DesktopGlass : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override {
        x_ = XOpenDisplay(nullptr);
        ASSERT_TRUE(x_) << "no display";
        compositor_ = std::make_unique<Compositor>(x_);
        if (!compositor_->running()) GTEST_SKIP() << "picom cannot run here: transparent windows cannot be composited";
        bool root = GetParam() != Source::settings && GetParam() != Source::plasma_new_user;
        desktop_ = std::make_unique<Desktop>(x_, root ? "_XROOTPMAP_ID" : "_XSETROOT_ID");
        desktop_->show(GREY, tiled());
        seed();
    }
    void TearDown() override {
        app_.reset();
        desktop_.reset();
        compositor_.reset();
        if (x_) XCloseDisplay(x_);
    }

    // Five widgets of every kind, apart from each other and unfolded.
    void seed() {
        auto db = e2e::open_store(data_);
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(db->exec("UPDATE components SET position_x = 40, position_y = 60, width = 380, height = 420 "
                             "WHERE id = 'daily-default'"));
        auto make = [&](auto create, const std::string& assignments) { e2e::add_component(*db, create, assignments); };
        make(&data::create_todo_record, "title = 'G-todo', position_x = 480, position_y = 60, height = 420");
        make(&data::create_note_record, "title = 'G-note', position_x = 920, position_y = 60, height = 420");
        make(&data::create_project_record,
             "title = 'G-project', position_x = 1360, position_y = 60, width = 480, height = 420");
        make(&data::create_todo_record, "title = 'G-todo-2', position_x = 40, position_y = 560, height = 420");
    }

    // The desktop settings live in a key file of the application's own, so
    // that a change reaches it as a desktop's settings daemon's would.
    void write_settings(const std::string& body) {
        auto folder = config_ / "glib-2.0" / "settings";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "keyfile.new") << body;
        std::filesystem::rename(folder / "keyfile.new", folder / "keyfile");
    }
    void draw_picture(const Checker& c, const std::filesystem::path& file, int width, int height) {
        std::filesystem::create_directories(file.parent_path());
        cairo_surface_t* picture = draw_checker(c, width, height);
        ASSERT_EQ(cairo_surface_write_to_png(picture, file.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(picture);
    }
    void set_picture(const Checker& c, const std::string& name) {
        int width = DisplayWidth(x_, DefaultScreen(x_)), height = DisplayHeight(x_, DefaultScreen(x_));
        auto file = pictures_.path() / name;
        ASSERT_NO_FATAL_FAILURE(draw_picture(c, file, width, height));
        write_settings("[org/gnome/desktop/background]\npicture-uri='file://" + file.string() +
                       "'\npicture-options='zoom'\n");
    }

    void start() {
        std::map<std::string, std::string> env{{"QUOR_VAN_TEST_DATA_DIR", data_.string()},
                                               {"GSETTINGS_BACKEND", "keyfile"},
                                               {"XDG_CONFIG_HOME", config_.string()}};
        switch (GetParam()) {
        case Source::root_pixmap:
        case Source::root_pixmap_tile:
            // No settings schema at all, as on a desktop without them.
            std::filesystem::create_directories(empty_);
            for (const char* name : {"XDG_DATA_DIRS", "XDG_DATA_HOME", "GSETTINGS_SCHEMA_DIR"}) env[name] = empty_;
            break;
        case Source::root_pixmap_beside_unset_settings: write_settings(""); break;
        case Source::root_pixmap_beside_gnome_settings:
            env["XDG_CURRENT_DESKTOP"] = "KDE";
            env["XDG_CONFIG_HOME"] = config_.string();
            set_picture(COLOURED, "gnome.png");
            // GNOME's schemas installed, Plasma's wallpaper packages not: its
            // picture is the root pixmap.
            std::filesystem::create_directories(empty_);
            env["XDG_DATA_DIRS"] = env["XDG_DATA_HOME"] = empty_.string();
            env["GSETTINGS_SCHEMA_DIR"] = "/usr/share/glib-2.0/schemas";
            break;
        case Source::settings:
            // GNOME's settings count on GNOME only.
            env["XDG_CURRENT_DESKTOP"] = "GNOME";
            set_picture(GREY, "grey.png");
            break;
        case Source::plasma_new_user: {
            // No applets file yet: Breeze's defaults name the "Next" package,
            // whose image for this 1920 x 1080 screen is the grey one.
            env["XDG_CURRENT_DESKTOP"] = "KDE";
            auto share = dir_.path() / "share";
            auto defaults = share / "plasma/look-and-feel/org.kde.breeze.desktop/contents/defaults";
            std::filesystem::create_directories(defaults.parent_path());
            std::ofstream(defaults) << "[kdeglobals][General]\nColorScheme=BreezeLight\n\n[Wallpaper]\nImage=Next\n";
            auto images = share / "wallpapers/Next/contents/images";
            draw_picture(GREY, images / "1920x1080.png", 1920, 1080);
            draw_picture(COLOURED, images / "1280x1024.png", 1280, 1024);
            // Ahead of the system's folders, which still say what a file holds.
            std::filesystem::create_directories(empty_);
            env["XDG_DATA_DIRS"] = share.string() + ":/usr/local/share:/usr/share";
            env["XDG_DATA_HOME"] = empty_.string();
            break;
        }
        }
        app_ = std::make_unique<Child>(std::vector<std::string>{QV_APP_EXECUTABLE}, env);
    }

    void change_picture() {
        if (GetParam() == Source::settings) set_picture(COLOURED, "coloured.png");
        else if (GetParam() == Source::plasma_new_user) choose_plasma_wallpaper(COLOURED);
        else desktop_->show(COLOURED, tiled());
    }
    // As Plasma's settings write the choice: a new applets file renamed over the old.
    void choose_plasma_wallpaper(const Checker& c) {
        auto file = pictures_.path() / "chosen.png";
        ASSERT_NO_FATAL_FAILURE(draw_picture(c, file, 1920, 1080));
        std::filesystem::create_directories(config_);
        std::ofstream(config_ / "plasma-org.kde.plasma.desktop-appletsrc.new")
            << "[Containments][1]\nplugin=org.kde.plasma.folder\n\n"
               "[Containments][1][Wallpaper][org.kde.image][General]\nImage=file://" << file.string() << "\n";
        std::filesystem::rename(config_ / "plasma-org.kde.plasma.desktop-appletsrc.new",
                                config_ / "plasma-org.kde.plasma.desktop-appletsrc");
    }
    static bool tiled() { return GetParam() == Source::root_pixmap_tile; }

    static std::vector<e2e::ClientWindow> widgets() {
        auto all = e2e::clients();
        std::erase_if(all, [](const e2e::ClientWindow& w) { return w.title.find("悬浮入口") != std::string::npos; });
        return all;
    }

    // Waits until `count` widgets show glass of `c`; what each showed at the
    // last look when they do not.
    std::string wait_for_glass(std::size_t count, const Checker& c, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string seen;
        for (;;) {
            auto shown = widgets();
            XSync(x_, False);
            Screenshot shot(x_);
            seen.clear();
            bool all = shown.size() == count;
            for (const auto& w : shown) {
                Look look = shot.look(w, c);
                all = all && look.glass();
                seen += " " + w.title + ": edge " + std::to_string(look.edge) + ", contrast " +
                        std::to_string(look.contrast) + ";";
            }
            if (all) return "";
            if (std::chrono::steady_clock::now() > deadline)
                return std::to_string(shown.size()) + " of " + std::to_string(count) + " widgets;" + seen;
            std::this_thread::sleep_for(200ms);
        }
    }

    Display* x_ = nullptr;
    std::unique_ptr<Compositor> compositor_;
    std::unique_ptr<Desktop> desktop_;
    test_support::TempDir dir_, pictures_;
    std::filesystem::path data_ = dir_.path() / "data", config_ = dir_.path() / "config",
                          empty_ = dir_.path() / "empty";
    std::unique_ptr<Child> app_;
};

TEST_P(DesktopGlass, EveryWidgetShowsItAtStartWhenMadeLaterAndAfterThePictureChanges) {
    start();
    EXPECT_EQ(wait_for_glass(5, GREY, 30s), "") << app_->error_text();

    test_support::PageHook hook(data_);
    auto made = hook.eval("main", "return window.__QV_SHELL__.invoke('create_note').then(() => true);");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(wait_for_glass(6, GREY, 15s), "") << "a widget made after start";

    change_picture();
    EXPECT_EQ(wait_for_glass(6, COLOURED, 5s), "") << "the picture changed after start";
}

// The panels whose glass follows the window (the list windows' and the task
// detail's), each moved onto bare desktop beside the one widget left.
class PanelGlass : public DesktopGlass {
protected:
    void keep_main_alone_with_a_task() {
        auto db = e2e::open_store(data_);
        ASSERT_TRUE(db) << db.error();
        EXPECT_TRUE(db->exec("DELETE FROM components WHERE id != 'daily-default'"));
        EXPECT_TRUE(db->exec("UPDATE components SET position_x = 1500, position_y = 620 WHERE id = 'daily-default'"));
        std::string project = e2e::add_component(*db, &data::create_project_record,
                                                 "title = 'G-project', position_x = 1500, position_y = 60");
        // A heading of several lines: the panel's body scrolls.
        std::string title;
        for (int i = 0; i < 12; ++i) title += "整理第三季度的客户反馈";
        EXPECT_TRUE(db->exec("INSERT INTO tasks (id, component_id, content, sort_order) VALUES ('gt1', '" + project +
                             "', '" + title + "', 0)"));
    }

    // The window `id` (or the first of a title), moved to (`x`, `y`) and
    // waited for there; where it is, when it does not get there.
    static std::optional<e2e::ClientWindow> placed(std::string id, const std::string& title, int x, int y) {
        if (id.empty()) id = e2e::window_named(title);
        if (id.empty()) return std::nullopt;
        e2e::xdotool({"windowmove", id, std::to_string(x), std::to_string(y)});
        std::optional<e2e::ClientWindow> found;
        e2e::eventually([&] {
            for (auto& w : e2e::clients())
                if (std::stoul(w.id, nullptr, 16) == std::stoul(id)) found = w;
            return found && found->x == x && found->y == y;
        });
        return found;
    }
};

TEST_P(PanelGlass, ListAndTaskDetailGlassIsExactlyTheirPanel) {
    keep_main_alone_with_a_task();
    start();
    ASSERT_EQ(wait_for_glass(2, GREY, 30s), "") << app_->error_text();
    test_support::PageHook hook(data_);
    for (const char* command : {"open_note_list", "open_project_list"}) {
        auto opened = hook.eval("main", std::string("return window.__QV_SHELL__.invoke('") + command +
                                            "').then(() => true);");
        ASSERT_TRUE(opened) << command << ": " << opened.error();
    }
    std::set<std::string> before;
    for (const auto& w : e2e::clients()) before.insert(w.id);
    auto detail = hook.eval("main", "return window.__QV_SHELL__.invoke('open_task_detail', {taskId: 'gt1'})"
                                    ".then(() => true);");
    ASSERT_TRUE(detail) << detail.error();
    // The task detail's page names its window after the application.
    std::string detail_id;
    e2e::eventually([&] {
        for (const auto& w : e2e::clients())
            if (!before.contains(w.id)) detail_id = std::to_string(std::stoul(w.id, nullptr, 16));
        return !detail_id.empty();
    });

    auto notes = placed("", "笔记列表", 40, 40), projects = placed("", "项目列表", 520, 40),
         task = placed(detail_id, "", 960, 40);
    ASSERT_TRUE(notes && projects && task) << bool(notes) << bool(projects) << bool(task);
    // The pages draw once the window sits still.
    std::string seen;
    bool settled = e2e::eventually(
        [&] {
            XSync(x_, False);
            Screenshot shot(x_);
            seen.clear();
            bool all = true;
            for (const auto* w : {&*notes, &*projects, &*task}) {
                Look look = shot.look(*w, GREY);
                int row = w->y + w->height / 2, top = w->y + 4;
                bool list = w != &*task;
                // A list's 10 px margin shows the desktop as it is (its edges
                // sharp); the task detail's panel reaches its window's edges,
                // with no step where a smaller panel would begin.
                int margin = list ? shot.edge_in_row(top, w->x + 30, w->x + w->width - 30, GREY)
                                  : shot.largest_step(row, w->x + 2, w->x + 14, GREY);
                bool one_shape = list ? margin >= 120 : margin <= 12;
                all = all && look.glass() && one_shape;
                seen += (list ? " " + w->title : std::string(" task detail")) + ": edge " + std::to_string(look.edge) +
                        ", contrast " + std::to_string(look.contrast) + ", margin " + std::to_string(margin) + ";";
            }
            return all;
        },
        10s);
    EXPECT_TRUE(settled) << seen;

    // The save buttons stay inside the window at every text size the panels
    // take.
    auto buttons = hook.wait_for("task-detail-active", R"(
        const shell = document.querySelector('.task-detail-shell');
        if (!document.querySelector('.task-detail-save')) return null;
        const out = [];
        for (let size = 12; size <= 18; ++size) {
            shell.style.fontSize = size + 'px';
            for (const b of document.querySelectorAll('.task-detail-footer button')) {
                const r = b.getBoundingClientRect();
                if (r.top < 0 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth)
                    out.push(size + 'px ' + b.textContent + ' ' + Math.round(r.top) + '..' + Math.round(r.bottom) +
                             ' of ' + innerHeight);
            }
        }
        return out.join('; ') || 'inside';)");
    ASSERT_TRUE(buttons) << buttons.error();
    EXPECT_EQ(*buttons, "inside");
}

INSTANTIATE_TEST_SUITE_P(RootPixmap, PanelGlass, ::testing::Values(Source::root_pixmap),
                         [](const auto& info) { return name_of(info.param); });

INSTANTIATE_TEST_SUITE_P(Sources, DesktopGlass,
                         ::testing::Values(Source::root_pixmap, Source::root_pixmap_tile,
                                           Source::root_pixmap_beside_unset_settings,
                                           Source::root_pixmap_beside_gnome_settings, Source::settings,
                                           Source::plasma_new_user),
                         [](const auto& info) { return name_of(info.param); });

} // namespace
