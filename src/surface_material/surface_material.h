// The surface-material registry. Component widgets (to-do lists, notes,
// projects) carry a material of their own: glass or plain, a light or dark
// tint, a background opacity. The auxiliary windows (the launcher orb, the
// detail windows, the task detail window, the context menu, the management
// windows) have none: each is bound to a source component and mirrors its
// material, so it looks like the widget it belongs to.
//
// One registered state holds the active source, the material each component
// last published, and one binding per auxiliary window. Everything handed out
// carries the registry's revision at the moment it was taken; the counter
// rises on every new or changed binding and on every publish that changes
// something, so a page that reports glass regions under an older revision is
// told to read its material again, and the native glass is only ever
// configured with the registry's own material of the binding.
//
// Threads: the registry's lock is held for map and counter work only, never
// across a call into the store, the shell or the native glass. Everything
// that configures native glass (apply_regions and its callers register,
// notify and activate) runs on the main thread; the native entry refuses any
// other.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "support/breakable_lock.h"

namespace surface_material {

// To one bound window, with its material as payload.
inline constexpr std::string_view CHANGED_EVENT = "surface-material-changed";
inline constexpr std::string_view BROKEN_TEXT = "材质状态暂不可用";
inline constexpr std::string_view NOT_COMPONENT_TEXT = "此窗口不是组件";
inline constexpr std::string_view UNBOUND_TEXT = "此窗口不支持关联材质";
inline constexpr std::string_view NOT_PREPARED_TEXT = "无法准备关联界面材质";

// Binding kinds: "panel" and "management" get one whole-window region from
// the native side, "launcher" and "menu" the regions their pages report.
inline constexpr std::string_view PANEL = "panel";
inline constexpr std::string_view LAUNCHER = "launcher";
inline constexpr std::string_view MENU = "menu";
inline constexpr std::string_view MANAGEMENT = "management";

struct SurfaceMaterial {
    std::string component_id;
    bool glass = true;
    bool light = false;
    double opacity = 0.3; // 0 to 1
    std::uint64_t revision = 0;
    bool operator==(const SurfaceMaterial&) const = default;
};
// {"componentId","glass","light","opacity","revision"}: the one form of the
// event, the command answers, the page global and the management route.
void to_json(nlohmann::ordered_json& out, const SurfaceMaterial& material);

// One glass element as a page measured it, in CSS pixels of the viewport:
// its bounding box, its own corner radius, its accumulated opacity, and its
// own shape's size and turn (degrees) inside that box.
struct SurfaceRegion {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double radius = 0;
    double alpha = 0;
    double shape_width = 0;
    double shape_height = 0;
    double rotation = 0;
    bool operator==(const SurfaceRegion&) const = default;

    // Finite; x, y within ±32768; 0 < width, height ≤ 32768; radius 0–1000;
    // alpha 0–1; shape sizes 0–32768; rotation ±180.
    [[nodiscard]] bool valid() const;
};
// Reads an object (x, y, width, height, radius, alpha required; the shape
// keys and rotation default to 0) or an array of six to nine numbers in
// field order. Anything else throws, which the command's argument reading
// turns into its refusal.
void from_json(const nlohmann::json& in, SurfaceRegion& region);
// The nine keys in byte order, as the native side reads them.
void to_json(nlohmann::ordered_json& out, const SurfaceRegion& region);

// At most this many regions in one report.
inline constexpr std::size_t MAX_REGIONS = 32;

struct Binding {
    std::optional<std::string> source; // none: follow the active source
    std::string kind;                  // PANEL, LAUNCHER, MENU or MANAGEMENT
    bool operator==(const Binding&) const = default;
};

struct SurfaceRegistry {
    std::optional<std::string> active; // set by an activating publish, never cleared
    std::map<std::string, SurfaceMaterial> materials; // published or activated, never removed
    std::uint64_t revision = 0;
    std::map<std::string, Binding> bindings; // by window label
    // What the store gave for components that have not published, kept until
    // the component publishes or its stored appearance changes: without it a
    // window bound to a never-published component would cost a database read
    // on every snapshot. `store_changes` counts the forgotten entries, so a
    // read that raced with a change is not kept.
    std::map<std::string, SurfaceMaterial> stored;
    std::uint64_t store_changes = 0;

    // With the lock held. Stores `material` and counts a revision unless the
    // component's stored material is equal and the activation (when asked
    // for) changes nothing; answers whether anything changed.
    [[nodiscard]] bool publish(SurfaceMaterial material, bool activate);
};

// The native glass of one window: the window as its X11 id in the pointer,
// and the configuration document. The application's is
// QVSetAuxiliaryMaterial; tests hand in their own.
using NativeEntry = std::function<bool(void* window, const char* document)>;

// The registered state: the registry behind one lock. A holder that leaves
// by an exception breaks it; every later use then fails with BROKEN_TEXT.
class SurfaceState {
public:
    SurfaceState();
    explicit SurfaceState(NativeEntry native) : native_(std::move(native)) {}

    template <class F>
    auto with(F&& use) -> std::expected<std::invoke_result_t<F&, SurfaceRegistry&>, std::string> {
        auto guard = lock_.lock(BROKEN_TEXT);
        if (!guard) return std::unexpected(std::move(guard.error()));
        if constexpr (std::is_void_v<std::invoke_result_t<F&, SurfaceRegistry&>>) {
            use(registry_);
            return {};
        } else {
            return use(registry_);
        }
    }
    [[nodiscard]] bool apply_native(void* window, const char* document) const { return native_(window, document); }

private:
    support::BreakableLock lock_;
    SurfaceRegistry registry_;
    NativeEntry native_;
};

// --- registry operations ---

// The stored or published material of a component (revision 0); a component
// never seen is read from the store: glass unless materialMode is
// "transparent", light when backgroundColor is "#faf7f1" in any letter case,
// backgroundOpacity clamped to 0–1 (0.3 when it is no number).
[[nodiscard]] std::expected<SurfaceMaterial, std::string> read_source(shell::App& app, const std::string& id);
// "main" gives "daily-default"; a component window's label the text after its
// first hyphen; any other label none.
[[nodiscard]] std::optional<std::string> component_id(std::string_view label);
// The material of `source`, else of the active source, else of
// "daily-default", tagged with the current revision.
[[nodiscard]] std::expected<SurfaceMaterial, std::string> snapshot(shell::App& app,
                                                                   const std::optional<std::string>& source);
// Main thread. Makes the component window `label` the active source, and
// tells the bound windows when that changed anything.
[[nodiscard]] std::expected<void, std::string> activate(shell::App& app, std::string_view label);
// Main thread. Binds `window` to `source` (none: the active source) as
// `kind`, configures its native glass (without regions) and, for a
// management window, runs the update script in its page. Registering again
// unchanged re-applies without a new revision. A failure after the binding
// was stored leaves it stored.
[[nodiscard]] std::expected<void, std::string> register_window(shell::App& app, shell::Window& window,
                                                               const std::optional<std::string>& source,
                                                               std::string_view kind);
// Main thread. Drops the bindings of windows that no longer exist, then
// brings every bound window up to date: management windows through their
// native glass and the update script, the others through CHANGED_EVENT
// (their pages answer with regions). Failures skip a window silently.
void notify(shell::App& app);
// "window.__feskSurfaceMaterial=<material>;" for the snapshot of `source`,
// for window builders to add before the page's own code runs.
[[nodiscard]] std::expected<std::string, std::string> initialization_script(shell::App& app,
                                                                            const std::optional<std::string>& source);
// Main thread. Hands the native glass of `window` the configuration of
// `material` and `binding` with `regions` (none: null). False when the
// window has no native handle or the native side refused.
[[nodiscard]] bool apply_regions(shell::App& app, shell::Window& window, const SurfaceMaterial& material,
                                 const Binding& binding, std::optional<std::vector<SurfaceRegion>> regions);
// The material of the binding of window `label`.
[[nodiscard]] std::expected<SurfaceMaterial, std::string> get_surface_material(shell::App& app,
                                                                               std::string_view label);
// The stored appearance of component `id` changed: the next read goes to the
// store again.
void forget_stored(shell::App& app, std::string_view id);

// --- texts handed to pages and to the native side ---

// "window.__feskSurfaceMaterial=J;"
[[nodiscard]] std::string initialization_script_text(const SurfaceMaterial& material);
// "window.__feskSurfaceMaterial=J;window.dispatchEvent(new
// CustomEvent('fesk-surface-material',{detail:J}));"
[[nodiscard]] std::string management_script(const SurfaceMaterial& material);
// {"glass","kind","light","regions"}, compact; regions null when none.
[[nodiscard]] std::string native_document(const SurfaceMaterial& material, const Binding& binding,
                                          const std::optional<std::vector<SurfaceRegion>>& regions);

// --- page commands (the calling window's label is `window`) ---

// get_surface_material above is the command of the same name (main thread).
// Async: applies a report when `revision` is current; false when it is stale.
[[nodiscard]] std::expected<bool, std::string> set_surface_regions(shell::App& app, const std::string& window,
                                                                   std::uint64_t revision,
                                                                   std::vector<SurfaceRegion> regions);
// Async, component windows only.
[[nodiscard]] std::expected<void, std::string> publish_component_surface(shell::App& app, const std::string& window,
                                                                         bool glass, bool light, double opacity);
// Async, component windows only.
[[nodiscard]] std::expected<void, std::string> activate_component_surface(shell::App& app,
                                                                          const std::string& window);
// Async, from the task detail window only: binds it to the project of task
// `task_id` and answers (and sends it) that material.
[[nodiscard]] std::expected<SurfaceMaterial, std::string> bind_task_surface(shell::App& app, const std::string& window,
                                                                            const std::string& task_id);

} // namespace surface_material
