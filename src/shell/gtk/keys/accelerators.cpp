/*
 * Turns the accelerator texts of a menu into GTK key bindings and routes a pressed key back to the
 * id of its item. bind() parses the whole menu first, then swaps the bindings in the shared group;
 * the callback looks the key up in that same list.
 */
#include "shell/gtk/keys/accelerators.h"

#include <cstdio>
#include <expected>
#include <optional>

namespace shell::gtk {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::optional<GdkModifierType> modifier_of(std::string_view part) {
    auto name = lower(part);
    // macOS' Command has no key here; "CmdOrCtrl" is the usual cross-platform Ctrl.
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control")
        return GDK_CONTROL_MASK;
    if (name == "shift") return GDK_SHIFT_MASK;
    if (name == "alt" || name == "option") return GDK_MOD1_MASK;
    if (name == "super" || name == "meta") return GDK_SUPER_MASK;
    return std::nullopt;
}

// Each part before a '+' must be a modifier, and what remains is the key: "CmdOrCtrl+Shift+K"
// gives Control and Shift with the keyval of 'k'. Longer keys go by their GDK names, such as "F5",
// and the plus key is written "Ctrl+plus".
std::expected<std::pair<guint, GdkModifierType>, std::string> parse(const std::string& accelerator) {
    auto modifiers = GdkModifierType(0);
    std::string_view rest = accelerator;
    for (auto plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
        auto modifier = modifier_of(rest.substr(0, plus));
        if (!modifier) return std::unexpected("unknown modifier in the accelerator " + accelerator);
        modifiers = GdkModifierType(modifiers | *modifier);
        rest.remove_prefix(plus + 1);
    }
    // Letters bind as lowercase keyvals: GTK matches the unshifted key.
    guint key = rest.size() == 1 ? gdk_unicode_to_keyval(gunichar(lower(rest)[0]))
                                 : gdk_keyval_from_name(std::string(rest).c_str());
    // "Ctrl+" ends up here with nothing left after its modifier.
    if (rest.empty() || key == GDK_KEY_VoidSymbol || key == 0)
        return std::unexpected("no key in the accelerator " + accelerator);
    return std::pair{key, modifiers};
}

} // namespace

Accelerators::Accelerators() : group_(gtk_accel_group_new()) {}

Accelerators::~Accelerators() { g_object_unref(group_); }

Result Accelerators::bind(const MenuBar& menu, std::function<void(const std::string&)> activate) {
    // Collected apart from bound_, so that an error in a later item returns with the earlier
    // bindings still in force.
    std::vector<Binding> wanted;
    auto collect = [&](const MenuItem& item) -> Result {
        if (item.is_separator() || item.accelerator.empty()) return {};
        auto parsed = parse(item.accelerator);
        if (!parsed) return std::unexpected(parsed.error());
        wanted.push_back({parsed->first, parsed->second, item.id});
        return {};
    };
    for (const auto& entry : menu) {
        if (const auto* item = std::get_if<MenuItem>(&entry)) {
            if (auto ok = collect(*item); !ok) return ok;
            continue;
        }
        for (const auto& item : std::get<Submenu>(entry).items)
            if (auto ok = collect(item); !ok) return ok;
    }
    // Runs while bound_ still lists the old keys; once it is replaced, nothing here could name
    // them to the group.
    for (const auto& old : bound_) gtk_accel_group_disconnect_key(group_, old.key, old.modifiers);
    bound_ = std::move(wanted);
    activate_ = std::move(activate);
    for (const auto& binding : bound_) {
        // The closure carries a bare `this` and no destroy notice, so this object has to outlive
        // every use of the group by a window.
        GClosure* closure = g_cclosure_new(G_CALLBACK(on_activate_cb), this, nullptr);
        gtk_accel_group_connect(group_, binding.key, binding.modifiers, GTK_ACCEL_VISIBLE, closure);
    }
    return {};
}

gboolean Accelerators::on_activate_cb(GtkAccelGroup*, GObject*, guint key, GdkModifierType modifiers, gpointer data) {
    auto* self = static_cast<Accelerators*>(data);
    // Drops state such as Num Lock, which would otherwise make the comparison below fail.
    modifiers = GdkModifierType(modifiers & gtk_accelerator_get_default_mod_mask());
    // When two items share an accelerator, the first in menu order gets the key.
    for (const auto& binding : self->bound_) {
        if (binding.key != key || binding.modifiers != modifiers) continue;
        auto id = binding.id; // the handler may rebind and drop `binding`
        // An exception must not unwind through GTK's C frames; after a logged failure the key
        // still counts as handled.
        try {
            if (self->activate_) self->activate_(id);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "menu handler failed: %s\n", e.what());
        }
        return TRUE;
    }
    return FALSE;
}

} // namespace shell::gtk
