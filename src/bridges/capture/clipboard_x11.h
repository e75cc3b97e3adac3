// The clipboard owned on an X connection of our own, free of GTK. GDK's
// connection carries the editor's frames: a 4K window's image queued on it
// held GTK's clipboard, which asks the server for the time before it takes
// the selection, for hundreds of milliseconds. Here the selection is taken
// at once, and a thread of its own answers the pastes (in pieces where the
// bytes are large, as ICCCM's INCR transfer has it) until another client
// takes the clipboard.
#pragma once

#include <string>

namespace bridges::capture {

// Puts `bytes` on the clipboard as image/png; a running clipboard manager is
// asked to keep them past this process. Any thread. True once the clipboard
// is ours.
[[nodiscard]] bool own_clipboard_png(std::string bytes);

// The server time of the newest key or press in the capture editor: a copy
// it asks for takes the clipboard at that time, which no other client's
// taking before it can be newer than, with no round trip for a time of its
// own. Any thread.
void note_user_time(unsigned long time);

// Makes the next own_clipboard_png's connection ready on a thread of its
// own, where a copy is likely to follow (a capture's frozen screen). Any
// thread; returns at once.
void prepare_clipboard();

} // namespace bridges::capture
