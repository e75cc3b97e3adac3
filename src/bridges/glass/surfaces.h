// Glass on a toplevel of this process: drawn in the toplevel's own draw
// handler, beneath its (transparent) webview, so every click still reaches
// the page. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "bridges/glass/pool.h"

namespace bridges::glass {

// The screen that holds the larger part of the window, else the first one.
[[nodiscard]] std::optional<Screen> screen_of(GtkWidget* toplevel);

// Widget glass: the window's piece of its screen's blurred desktop picture,
// rounded, tinted light or dark. True exactly when glass is shown now; a
// switch-on is refused while the window has never had a picture.
[[nodiscard]] bool apply_widget_glass(GtkWidget* toplevel, bool enabled, bool light);

// Auxiliary glass: the regions the document asks for, each a piece of the
// same picture with its mask. False, with nothing attached, when the document
// is no JSON object; true otherwise (the regions appear with the picture).
[[nodiscard]] bool apply_auxiliary_glass(GtkWidget* toplevel, const char* document);
// How many toolkit pixels one CSS pixel of `toplevel`'s page is (the engine
// zooms pages by the desktop's font DPI): the glass documents pages send
// measure in CSS pixels. 1 until the window that shows the page says.
void set_page_zoom(GtkWidget* toplevel, double zoom);

} // namespace bridges::glass
