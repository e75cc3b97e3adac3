// Plain value types of the shell: window geometry, window options, dialogs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// Device pixels (what the X server sees) and logical pixels (device pixels
// divided by the window's scale factor).
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// A monitor in physical pixels of the global screen space. The work area is
// the part that panels and docks leave free (the window manager's
// _NET_WORKAREA within the monitor), the whole monitor when none is given.
struct Monitor {
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_area_position;
    PhysicalSize work_area_size;
    double scale_factor = 1;
    bool operator==(const Monitor&) const = default;
};

// A position or size as a page or a module states it: in logical or in
// physical pixels.
struct Position {
    bool physical = false;
    double x = 0;
    double y = 0;
};
struct Size {
    bool physical = false;
    double width = 0;
    double height = 0;
};

// How a window is built. Sizes are logical pixels of the content area.
struct WindowOptions {
    std::string label;
    // A page of the page table ("index.html?view=calendar"), or an absolute
    // http(s) address of the local server for the management windows.
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    std::optional<Position> position; // empty: the window manager places it
    // Logical pixels of the window's top that every position given here or
    // later keeps on a monitor's work area: a place that leaves less is
    // replaced by the nearest that does. Empty: positions are taken as given.
    std::optional<double> reachable_header;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focused = true;   // takes focus when created visible
    // A show or focus asked for before the page has drawn its content and
    // can take keys (its `page-drawn` event) waits for that, up to a bound;
    // keys typed meanwhile are held for the window. Without it a window
    // shows at once, drawn or not.
    bool shown_once_drawn = false;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    // Scrolled areas of the page get composited layers of their own and
    // scroll off the page's main thread. A widget's page scrolls as well on
    // its main thread and spares those layers' memory (a to-do widget's
    // list: its scroller, contents and scroll bar, ≈2 MiB).
    bool threaded_scrolling = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    // The page gets the command bridge. Off unless the builder asks for it
    // (windows::window_options sets it from the window's kind), and honoured
    // only for pages of the page table: the management windows' local site
    // never gets it.
    bool bridge = false;
    // Runs at the start of every top-frame document of the window's own
    // origin, before the page's scripts; empty: none.
    std::string initialization_script;
};

// What a window was asked for on the desktop, kept by the shell as it was
// last set (at build or later): the hints handed to the window manager, not
// what the window manager made of them.
struct DesktopState {
    bool keep_below = false;
    bool keep_above = false;
    bool sticky = false;         // every workspace
    bool skip_taskbar = false;   // taskbar and pager
    bool pointer_motion = false; // motion events also while unfocused
    // The behind-window effect of an ordinary window. X11 has none: the wish
    // is only recorded, and the page draws its own panel.
    bool effects = false;
    bool utility = false; // a utility window, out of window cycling
    bool operator==(const DesktopState&) const = default;
};

enum class MessageKind { info, warning, error };

struct MessageDialog {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    std::string ok_label; // empty: the toolkit's own
    bool cancel_button = false; // a confirmation: Cancel beside OK
    std::string cancel_label; // empty: the toolkit's own
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot
};

struct FileDialog {
    enum class Mode { open, save };
    Mode mode = Mode::open;
    std::string title;
    bool directory = false; // pick folders (open only)
    bool multiple = false;  // open only
    std::vector<FileFilter> filters;
    std::optional<std::filesystem::path> default_path;
};

} // namespace shell
