// The pages' side of the registry. The async commands check what they can on
// the worker that received them, so a refused call never waits for the main
// thread; everything else happens in the one closure each call posts there.
#include <algorithm>
#include <cmath>

#include "data/data.h"
#include "support/try.h"
#include "surface_material/surface_material.h"
#include "windows/kinds.h"
#include "windows/main_thread.h"

namespace surface_material {

std::expected<bool, std::string> set_surface_regions(shell::App& app, const std::string& window,
                                                     std::uint64_t revision, std::vector<SurfaceRegion> regions) {
    if (regions.size() > MAX_REGIONS || !std::ranges::all_of(regions, &SurfaceRegion::valid))
        return std::unexpected(std::string("材质区域无效"));
    return windows::run_on_main_thread(
        app, [&app, window, revision, regions = std::move(regions)]() mutable -> std::expected<bool, std::string> {
            auto state = app.try_state<SurfaceState>();
            if (!state) return std::unexpected(std::string(BROKEN_TEXT));
            auto binding = TRY(state->with([&](SurfaceRegistry& r) -> std::optional<Binding> {
                auto it = r.bindings.find(window);
                if (it == r.bindings.end()) return std::nullopt;
                return it->second;
            }));
            if (!binding) return std::unexpected(std::string(UNBOUND_TEXT));
            SurfaceMaterial material = TRY(snapshot(app, binding->source));
            if (material.revision != revision) return false;
            auto caller = app.get_window(window);
            if (!caller || !apply_regions(app, *caller, material, *binding, std::move(regions)))
                return std::unexpected(std::string("无法应用关联界面材质区域"));
            return true;
        });
}

std::expected<void, std::string> publish_component_surface(shell::App& app, const std::string& window, bool glass,
                                                           bool light, double opacity) {
    auto id = component_id(window);
    if (!id) return std::unexpected(std::string("只有组件可以发布材质"));
    if (!std::isfinite(opacity) || opacity < 0 || opacity > 1) return std::unexpected(std::string("材质浓度无效"));
    SurfaceMaterial material{*id, glass, light, opacity, 0};
    return windows::run_on_main_thread(app, [&app, material = std::move(material)]() -> std::expected<void, std::string> {
        auto state = app.try_state<SurfaceState>();
        if (!state) return std::unexpected(std::string(BROKEN_TEXT));
        bool changed = TRY(state->with([&](SurfaceRegistry& r) { return r.publish(material, false); }));
        if (changed) notify(app);
        return {};
    });
}

std::expected<void, std::string> activate_component_surface(shell::App& app, const std::string& window) {
    return windows::run_on_main_thread(app, [&app, window] { return activate(app, window); });
}

std::expected<SurfaceMaterial, std::string> bind_task_surface(shell::App& app, const std::string& window,
                                                              const std::string& task_id) {
    if (window != windows::row_of(windows::WindowKind::task_detail).label)
        return std::unexpected(std::string("此窗口不能切换子项目材质来源"));
    return windows::run_on_main_thread(app, [&app, window, task_id]() -> std::expected<SurfaceMaterial, std::string> {
        data::TaskRecord task = TRY(data::get_task(app, task_id));
        auto caller = app.get_window(window);
        if (!caller) return std::unexpected(std::string(NOT_PREPARED_TEXT));
        TRY(register_window(app, *caller, task.component_id, PANEL));
        SurfaceMaterial material = TRY(get_surface_material(app, window));
        app.emit_to(window, CHANGED_EVENT, shell::Payload(material));
        return material;
    });
}

} // namespace surface_material
