// Whether a mouse press is an outside click for a registered panel window,
// decided over a snapshot of the desktop taken when the press arrived. Pure:
// no X connection, no GTK, so that every rule can be checked without a
// display.
#pragma once

#include <optional>
#include <set>
#include <vector>

namespace bridges {

// X11 window ids; 0 is none.
using XWindowId = unsigned long;

// What the shell itself has up right now. While any of these is showing, a
// press belongs to it and dismisses no panel.
struct ShellActivity {
    int menus = 0;           // GTK menus mapped in this process
    int dialogs = 0;         // the shell's message and file dialogs
    int colour_choosers = 0; // WebKit's colour chooser of an <input type=color>
    // The X server time of the event that closed the last menu; 0: none yet.
    // A press that closes a menu is the menu's, though the menu may be gone
    // by the time the press is looked at.
    unsigned long menu_closed_at = 0;
};

// A client window of this process as the window manager stacks it.
struct ClientFacts {
    XWindowId id = 0;
    // The outer frame in root coordinates, physical pixels, decoration
    // included.
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    bool minimised = false;
    bool on_current_desktop = true;
    bool transparent = false; // opacity 0
};

struct ClickSnapshot {
    unsigned long press_time = 0;     // X server time of the press
    int pointer_x = 0, pointer_y = 0; // root coordinates, physical pixels
    // Front to back.
    std::vector<ClientFacts> clients;
    // The toplevel under the pointer when it is a window of this process,
    // followed by its transient-for parents; empty over the desktop or
    // another application's window.
    std::vector<XWindowId> clicked_chain;
};

struct OutsideClick {
    XWindowId panel = 0;
    XWindowId clicked = 0; // 0: the desktop or another application
};

// The front-most showing panel when the press lies outside it and outside
// every window that belongs to it; nothing otherwise.
[[nodiscard]] std::optional<OutsideClick> decide_outside_click(const ClickSnapshot& snapshot,
                                                               const ShellActivity& activity,
                                                               const std::set<XWindowId>& panels);

} // namespace bridges
