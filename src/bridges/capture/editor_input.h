// The capture editor's window hears its keys and presses before its page
// does: an Enter the capture already knows what to do with is acted on at
// once, without the round trip through the web engine, whose process and
// the main thread are busiest with a 4K frozen screen just then.
#pragma once

#include <cstdint>
#include <functional>

namespace bridges::capture {

// Called for an Enter (Return or keypad Enter) in the editor window, with
// the number of keys and button presses and releases the window has passed
// on to its page since the last watch_editor_input. True when it acted on
// the key: the page then never hears of it.
using EnterHandler = std::function<bool(std::uint64_t inputs)>;

// Makes `on_enter` the handler of `window` (a toplevel of this process: its
// X11 id carried in the pointer) and counts its inputs from zero again.
// Main thread only; a window that is not ours is left alone.
void watch_editor_input(void* window, EnterHandler on_enter);

} // namespace bridges::capture
