// The application menu's accelerators, bound on every shell window. Linux
// has no global menu bar to carry them, so one accelerator group, shared by
// all windows, stands in for it. GtkWindow activates accelerators before
// the focused webview sees the key, so a page cannot swallow them.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/app.h"

namespace shell::gtk {

class Accelerators {
public:
    Accelerators();
    ~Accelerators();
    Accelerators(const Accelerators&) = delete;
    Accelerators& operator=(const Accelerators&) = delete;

    [[nodiscard]] GtkAccelGroup* group() const { return group_; }
    // Replaces the bound accelerators with those of `menu`; `activate` gets
    // the item's id. A text that names no key fails and binds nothing.
    [[nodiscard]] Result bind(const MenuBar& menu, std::function<void(const std::string&)> activate);

private:
    struct Binding {
        guint key;
        GdkModifierType modifiers;
        std::string id;
    };
    static gboolean on_activate_cb(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer);

    GtkAccelGroup* group_;
    std::vector<Binding> bound_;
    std::function<void(const std::string&)> activate_;
};

} // namespace shell::gtk
