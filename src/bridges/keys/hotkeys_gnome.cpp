/*
 * Registers global shortcuts by writing them into GNOME's settings as custom keybindings, each
 * with a command that starts the program for its action. Taking a combination first looks for
 * another holder among the user's and the desktop's keys, then fills in an entry and puts its path
 * on GNOME's list. Giving combinations up walks that list, clears matching entries of ours and
 * writes back the rest. The settings are the only record of what was taken, so entries outlast the
 * process, and starting can clear them first. A mutex keeps these changes from overlapping.
 */
#include "bridges/keys/hotkeys_gnome.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "bridges/keys/key_names.h"
#include "bridges/session/session.h"

namespace bridges {

namespace {

constexpr const char* MEDIA_KEYS = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* CUSTOM = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* CUSTOM_LIST = "custom-keybindings";
constexpr std::string_view CUSTOM_BASE = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
// Our entries, one per action: only paths under this name are ever written
// or removed; the user's own keybindings are read, never touched.
constexpr std::string_view OUR_NAME = "com-quorvan-fesk-";

// Where GNOME keeps its built-in keys; a schema that is not installed (no
// GNOME Shell here) has none to collide with.
constexpr const char* BUILT_IN[] = {"org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings",
                                    "org.gnome.mutter.keybindings", "org.gnome.mutter.wayland.keybindings",
                                    MEDIA_KEYS};

// Gives a reference the caller must release, or null when the schema is absent.
GSettingsSchema* schema(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

// g_settings_new aborts the process on a missing schema, so presence has to be established by a
// lookup like this one first.
bool installed(const char* id) {
    GSettingsSchema* found = schema(id);
    if (found) g_settings_schema_unref(found);
    return found != nullptr;
}

// A key as GNOME compares them: the lower-case keysym and our modifiers.
struct Key {
    unsigned keysym = 0;
    unsigned modifiers = 0;
    bool operator==(const Key&) const = default;
};

// Reduces an accelerator string to a comparable form: "<Shift><Super>a" becomes the keysym of a
// with SHIFT and SUPER. Text that names no key yields nothing, so an unbound entry cannot collide
// with anything.
std::optional<Key> gnome_key(const char* accelerator) {
    guint keyval = 0;
    GdkModifierType mask{};
    gtk_accelerator_parse(accelerator, &keyval, &mask);
    if (keyval == 0) return std::nullopt;
    Key key{gdk_keyval_to_lower(keyval), 0};
    if (mask & GDK_SHIFT_MASK) key.modifiers |= support::SHIFT;
    if (mask & GDK_CONTROL_MASK) key.modifiers |= support::CONTROL;
    if (mask & GDK_MOD1_MASK) key.modifiers |= support::ALT;
    // Super may be written as itself or as Mod4, the modifier X usually puts it on; both count as
    // the same key.
    if (mask & (GDK_SUPER_MASK | GDK_MOD4_MASK)) key.modifiers |= support::SUPER;
    return key;
}

// Lower-cased as in gnome_key, or the two would not compare equal. A code without a keysym becomes
// 0, which gnome_key never returns, so it matches no entry.
Key our_key(const support::KeyCombination& combination) {
    return {gdk_keyval_to_lower(static_cast<guint>(keysym_of(combination.code))), combination.modifiers};
}

// Both parts are needed: a path such as custom0/ under the same base belongs to the user.
bool ours(std::string_view path) { return path.starts_with(CUSTOM_BASE) && path.substr(CUSTOM_BASE.size()).starts_with(OUR_NAME); }

// The path depends on the action alone, so taking a new combination for an action overwrites its
// earlier entry. GSettings requires the closing slash.
std::string path_of(const std::string& action) { return std::string(CUSTOM_BASE) + std::string(OUR_NAME) + action + "/"; }

std::vector<std::string> custom_paths(GSettings* media) {
    std::vector<std::string> paths;
    gchar** list = g_settings_get_strv(media, CUSTOM_LIST);
    for (gchar** p = list; p && *p; ++p) paths.emplace_back(*p);
    g_strfreev(list);
    return paths;
}

std::string text_at(GSettings* settings, const char* key) {
    gchar* value = g_settings_get_string(settings, key);
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

class GnomeHotkeys final : public support::HotkeyService {
public:
    GnomeHotkeys(std::string program, std::string product) : program_(std::move(program)), product_(std::move(product)) {}

    // Everything that can refuse the combination is checked before the first write, so a refusal
    // leaves the settings as they were.
    std::expected<void, std::string> grab(const support::KeyCombination& combination,
                                          const support::HotkeyUse& use) override {
        if (keysym_of(combination.code) == 0) return std::unexpected("键盘上没有按键 " + combination.code);
        std::lock_guard lock(mutex_);
        GSettings* media = g_settings_new(MEDIA_KEYS);
        if (!g_settings_is_writable(media, CUSTOM_LIST)) {
            g_object_unref(media);
            return std::unexpected(std::string("GNOME 的快捷键设置不可写"));
        }
        // Our own entries are left out of this search, so an action's earlier binding does not
        // block it from being set again.
        if (auto taken = holder_of(media, our_key(combination))) {
            g_object_unref(media);
            return std::unexpected("已被其他程序占用（GNOME 快捷键“" + *taken + "”）");
        }
        std::string path = path_of(use.action);
        GSettings* entry = g_settings_new_with_path(CUSTOM, path.c_str());
        // Quoting keeps a program path with spaces one word: /opt/my app/run becomes '/opt/my
        // app/run'.
        gchar* program = g_shell_quote(program_.c_str());
        std::string command = std::string(program) + " " + std::string(support::HOTKEY_COMMAND_FLAG) + use.action;
        g_free(program);
        std::string name = product_ + "：" + use.label;
        // The entry is filled in before its path is listed, so a reader following the list finds
        // it complete. The chain stops at the first value refused.
        bool written = g_settings_set_string(entry, "name", name.c_str()) &&
                       g_settings_set_string(entry, "command", command.c_str()) &&
                       g_settings_set_string(entry, "binding", gnome_accelerator(combination).c_str());
        g_object_unref(entry);
        auto paths = custom_paths(media);
        // An action taken before is already listed; a second copy of its path would be a
        // duplicate.
        if (written && std::ranges::find(paths, path) == paths.end()) {
            paths.push_back(path);
            written = set_paths(media, paths);
        }
        // GSettings writes are asynchronous; this waits until the pending ones are through.
        g_settings_sync();
        g_object_unref(media);
        if (!written) return std::unexpected(std::string("GNOME 的快捷键设置不可写"));
        return {};
    }

    // Finds the entry by the binding stored in the settings, not by anything remembered from grab,
    // so entries of an earlier run are found too. No match counts as success.
    std::expected<void, std::string> release(const support::KeyCombination& combination) override {
        std::lock_guard lock(mutex_);
        Key wanted = our_key(combination);
        return remove_where([&](GSettings* entry) {
            auto key = gnome_key(text_at(entry, "binding").c_str());
            return key && *key == wanted;
        });
    }

    std::expected<void, std::string> release_all() override {
        std::lock_guard lock(mutex_);
        return remove_where([](GSettings*) { return true; });
    }

private:
    // The array borrows the strings of `paths`, which must outlive the call, and ends in the null
    // that GSettings expects.
    static bool set_paths(GSettings* media, const std::vector<std::string>& paths) {
        std::vector<const char*> list;
        for (const auto& p : paths) list.push_back(p.c_str());
        list.push_back(nullptr);
        return g_settings_set_strv(media, CUSTOM_LIST, list.data());
    }

    // Takes our entries that `matches` out of the list and clears them, so
    // that nothing of ours is left at their paths.
    template <class Matches> std::expected<void, std::string> remove_where(Matches matches) {
        // The caller must already hold mutex_, which is not recursive and so cannot be locked
        // again here.
        GSettings* media = g_settings_new(MEDIA_KEYS);
        auto paths = custom_paths(media);
        std::vector<std::string> kept;
        std::vector<std::string> removed;
        for (const auto& path : paths) {
            bool drop = false;
            if (ours(path)) {
                GSettings* entry = g_settings_new_with_path(CUSTOM, path.c_str());
                // The entry is judged before its keys are reset, since release compares the stored
                // binding.
                drop = matches(entry);
                if (drop)
                    for (const char* key : {"name", "command", "binding"}) g_settings_reset(entry, key);
                g_object_unref(entry);
            }
            (drop ? removed : kept).push_back(path);
        }
        // The list is rewritten only when something was dropped, with the remaining paths in their
        // old order: custom0, ours, custom1 becomes custom0, custom1.
        bool written = removed.empty() || set_paths(media, kept);
        g_settings_sync();
        g_object_unref(media);
        if (!written) return std::unexpected(std::string("GNOME 的快捷键设置不可写"));
        return {};
    }

    // The name of the GNOME keybinding, other than ours, that already uses
    // `key`: a custom one of the user's or a built-in key of the desktop.
    static std::optional<std::string> holder_of(GSettings* media, const Key& key) {
        // The user's custom entries are searched first, then the built-in schemas; the first match
        // supplies the name shown in grab's refusal.
        for (const auto& path : custom_paths(media)) {
            if (ours(path)) continue;
            GSettings* entry = g_settings_new_with_path(CUSTOM, path.c_str());
            auto theirs = gnome_key(text_at(entry, "binding").c_str());
            std::string name = text_at(entry, "name");
            g_object_unref(entry);
            if (theirs && *theirs == key) return name;
        }
        for (const char* id : BUILT_IN) {
            GSettingsSchema* found = schema(id);
            if (!found) continue;
            std::optional<std::string> holder;
            // Built from the schema already looked up, so no second lookup by name can fail.
            GSettings* settings = g_settings_new_full(found, nullptr, nullptr);
            gchar** keys = g_settings_schema_list_keys(found);
            for (gchar** k = keys; k && *k && !holder; ++k) {
                // This key holds settings paths, not accelerators.
                if (std::string_view(*k) == CUSTOM_LIST) continue;
                GVariant* value = g_settings_get_value(settings, *k);
                std::vector<std::string> accelerators;
                // A built-in key holds one accelerator or a list of them; values of other types
                // are passed over.
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                    accelerators.emplace_back(g_variant_get_string(value, nullptr));
                } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
                    const gchar** list = g_variant_get_strv(value, nullptr);
                    for (const gchar** a = list; a && *a; ++a) accelerators.emplace_back(*a);
                    // Only the array is ours to free: its strings belong to `value`, which is why
                    // they were copied before it is released.
                    g_free(list);
                }
                g_variant_unref(value);
                for (const auto& a : accelerators)
                    if (auto theirs = gnome_key(a.c_str()); theirs && *theirs == key) {
                        GSettingsSchemaKey* described = g_settings_schema_get_key(found, *k);
                        const gchar* summary = g_settings_schema_key_get_summary(described);
                        // The key's own name stands in when the schema gives no summary. The text
                        // is copied into `holder` before its owner is released.
                        holder = summary && *summary ? summary : *k;
                        g_settings_schema_key_unref(described);
                        // Leaves the accelerators only; the loop over the keys ends because
                        // `holder` is now set.
                        break;
                    }
            }
            g_strfreev(keys);
            g_object_unref(settings);
            g_settings_schema_unref(found);
            if (holder) return holder;
        }
        return std::nullopt;
    }

    std::mutex mutex_; // one change of the settings at a time
    std::string program_;
    std::string product_;
};

} // namespace

// Must hold before start_gnome_hotkeys is called, because the service opens both schemas without
// checking for them again.
bool gnome_keybindings_available() {
    return session::desktop_family() == session::DesktopFamily::gnome && installed(MEDIA_KEYS) && installed(CUSTOM);
}

std::expected<std::unique_ptr<support::HotkeyService>, std::string>
start_gnome_hotkeys(std::string program, std::string product, bool tidy) {
    // With `tidy`, entries left in the list by an earlier run are removed before the service is
    // handed out, and a failure to do so fails the start. Without it they stay in force.
    auto service = std::make_unique<GnomeHotkeys>(std::move(program), std::move(product));
    if (tidy)
        if (auto cleared = service->release_all(); !cleared) return std::unexpected(cleared.error());
    return std::unique_ptr<support::HotkeyService>(std::move(service));
}

} // namespace bridges
