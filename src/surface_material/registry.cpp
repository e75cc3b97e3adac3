#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>

#include "bridges/glass/glass.h"
#include "data/data.h"
#include "support/try.h"
#include "surface_material/surface_material.h"
#include "windows/windows.h"

namespace surface_material {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

constexpr double DEFAULT_OPACITY = 0.3;
constexpr std::string_view LIGHT_PAPER = "#faf7f1";

template <class F>
auto with_registry(shell::App& app, F&& use)
    -> std::expected<std::invoke_result_t<F&, SurfaceRegistry&>, std::string> {
    auto state = app.try_state<SurfaceState>();
    if (!state) return std::unexpected(std::string(BROKEN_TEXT));
    return state->with(use);
}

const Json& key_of(const Json& object, const char* key) {
    static const Json null;
    if (!object.is_object()) return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

bool is_light_paper(const Json& colour) {
    if (!colour.is_string()) return false;
    const auto& text = colour.get_ref<const std::string&>();
    return std::ranges::equal(text, LIGHT_PAPER, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

SurfaceMaterial from_appearance(const std::string& id, const Json& appearance) {
    const Json& mode = key_of(appearance, "materialMode");
    const Json& opacity = key_of(appearance, "backgroundOpacity");
    double value = opacity.is_number() ? opacity.get<double>() : DEFAULT_OPACITY;
    return SurfaceMaterial{
        .component_id = id,
        .glass = !(mode.is_string() && mode.get_ref<const std::string&>() == "transparent"),
        .light = is_light_paper(key_of(appearance, "backgroundColor")),
        .opacity = std::clamp(value, 0.0, 1.0),
        .revision = 0,
    };
}

void* as_native(unsigned long id) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)); }

double number_at(const Json& in, const char* key) {
    const Json& value = in.at(key);
    if (!value.is_number()) throw std::invalid_argument(std::string("区域字段 ") + key + " 应为数字");
    return value.get<double>();
}

double optional_number_at(const Json& in, const char* key) {
    auto it = in.find(key);
    if (it == in.end()) return 0;
    if (!it->is_number()) throw std::invalid_argument(std::string("区域字段 ") + key + " 应为数字");
    return it->get<double>();
}

bool within(double value, double low, double high) { return value >= low && value <= high; }

} // namespace

// --- records ---

void to_json(Ordered& out, const SurfaceMaterial& material) {
    out = Ordered::object();
    out["componentId"] = material.component_id;
    out["glass"] = material.glass;
    out["light"] = material.light;
    out["opacity"] = material.opacity;
    out["revision"] = material.revision;
}

bool SurfaceRegion::valid() const {
    constexpr double EDGE = 32768;
    double fields[] = {x, y, width, height, radius, alpha, shape_width, shape_height, rotation};
    if (!std::ranges::all_of(fields, [](double v) { return std::isfinite(v); })) return false;
    return within(x, -EDGE, EDGE) && within(y, -EDGE, EDGE) && width > 0 && width <= EDGE && height > 0 &&
           height <= EDGE && within(radius, 0, 1000) && within(alpha, 0, 1) && within(shape_width, 0, EDGE) &&
           within(shape_height, 0, EDGE) && within(rotation, -180, 180);
}

void from_json(const Json& in, SurfaceRegion& region) {
    if (in.is_array()) {
        if (in.size() < 6 || in.size() > 9)
            throw std::invalid_argument("区域数组应有 6 到 9 个数字，实际有 " + std::to_string(in.size()) + " 个");
        double values[9] = {};
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (!in[i].is_number()) throw std::invalid_argument("区域数组第 " + std::to_string(i + 1) + " 项应为数字");
            values[i] = in[i].get<double>();
        }
        region = {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], values[8]};
        return;
    }
    if (!in.is_object()) throw std::invalid_argument("区域应为对象或数字数组");
    region = SurfaceRegion{
        .x = number_at(in, "x"),
        .y = number_at(in, "y"),
        .width = number_at(in, "width"),
        .height = number_at(in, "height"),
        .radius = number_at(in, "radius"),
        .alpha = number_at(in, "alpha"),
        .shape_width = optional_number_at(in, "shapeWidth"),
        .shape_height = optional_number_at(in, "shapeHeight"),
        .rotation = optional_number_at(in, "rotation"),
    };
}

void to_json(Ordered& out, const SurfaceRegion& region) {
    out = Ordered::object();
    out["alpha"] = region.alpha;
    out["height"] = region.height;
    out["radius"] = region.radius;
    out["rotation"] = region.rotation;
    out["shapeHeight"] = region.shape_height;
    out["shapeWidth"] = region.shape_width;
    out["width"] = region.width;
    out["x"] = region.x;
    out["y"] = region.y;
}

SurfaceState::SurfaceState() : native_(&QVSetAuxiliaryMaterial) {}

bool SurfaceRegistry::publish(SurfaceMaterial material, bool activate) {
    bool activation_changes = activate && active != material.component_id;
    auto held = materials.find(material.component_id);
    if (held != materials.end() && held->second.glass == material.glass && held->second.light == material.light &&
        held->second.opacity == material.opacity && !activation_changes)
        return false;
    if (activate) active = material.component_id;
    ++revision;
    stored.erase(material.component_id);
    std::string id = material.component_id;
    materials.insert_or_assign(std::move(id), std::move(material));
    return true;
}

// --- texts ---

std::string initialization_script_text(const SurfaceMaterial& material) {
    return "window.__feskSurfaceMaterial=" + Ordered(material).dump() + ";";
}

std::string management_script(const SurfaceMaterial& material) {
    std::string json = Ordered(material).dump();
    return "window.__feskSurfaceMaterial=" + json +
           ";window.dispatchEvent(new CustomEvent('fesk-surface-material',{detail:" + json + "}));";
}

std::string native_document(const SurfaceMaterial& material, const Binding& binding,
                            const std::optional<std::vector<SurfaceRegion>>& regions) {
    Ordered document = Ordered::object();
    document["glass"] = material.glass;
    document["kind"] = binding.kind;
    document["light"] = material.light;
    document["regions"] = regions ? Ordered(*regions) : Ordered(nullptr);
    return document.dump();
}

// --- operations ---

std::expected<SurfaceMaterial, std::string> read_source(shell::App& app, const std::string& id) {
    auto known = TRY(with_registry(app, [&](SurfaceRegistry& r) -> std::pair<std::optional<SurfaceMaterial>, std::uint64_t> {
        if (auto it = r.materials.find(id); it != r.materials.end()) return {it->second, r.store_changes};
        if (auto it = r.stored.find(id); it != r.stored.end()) return {it->second, r.store_changes};
        return {std::nullopt, r.store_changes};
    }));
    if (known.first) return *known.first;

    auto record = TRY(data::get_component(app, id));
    SurfaceMaterial material = from_appearance(id, record.appearance);
    TRY(with_registry(app, [&](SurfaceRegistry& r) {
        if (r.store_changes == known.second && !r.materials.contains(id)) r.stored.insert_or_assign(id, material);
    }));
    return material;
}

void forget_stored(shell::App& app, std::string_view id) {
    (void)with_registry(app, [&](SurfaceRegistry& r) {
        r.stored.erase(std::string(id));
        ++r.store_changes;
    });
}

std::optional<std::string> component_id(std::string_view label) {
    if (label == "main") return std::string(data::DEFAULT_TODO_ID);
    if (!windows::is_component_window(label)) return std::nullopt;
    return std::string(label.substr(label.find('-') + 1));
}

std::expected<SurfaceMaterial, std::string> snapshot(shell::App& app, const std::optional<std::string>& source) {
    auto [id, revision] = TRY(with_registry(app, [&](SurfaceRegistry& r) {
        std::string chosen = source ? *source : r.active ? *r.active : std::string(data::DEFAULT_TODO_ID);
        return std::pair{std::move(chosen), r.revision};
    }));
    SurfaceMaterial material = TRY(read_source(app, id));
    material.revision = revision;
    return material;
}

std::expected<void, std::string> activate(shell::App& app, std::string_view label) {
    auto id = component_id(label);
    if (!id) return std::unexpected(std::string(NOT_COMPONENT_TEXT));
    SurfaceMaterial material = TRY(read_source(app, *id));
    bool changed = TRY(with_registry(app, [&](SurfaceRegistry& r) { return r.publish(std::move(material), true); }));
    if (changed) notify(app);
    return {};
}

std::expected<void, std::string> register_window(shell::App& app, shell::Window& window,
                                                 const std::optional<std::string>& source, std::string_view kind) {
    Binding binding{source, std::string(kind)};
    TRY(with_registry(app, [&](SurfaceRegistry& r) {
        auto it = r.bindings.find(window.label());
        if (it != r.bindings.end() && it->second == binding) return;
        ++r.revision;
        r.bindings.insert_or_assign(window.label(), binding);
    }));
    SurfaceMaterial material = TRY(snapshot(app, source));
    if (!apply_regions(app, window, material, binding, std::nullopt))
        return std::unexpected(std::string(NOT_PREPARED_TEXT));
    if (kind == MANAGEMENT) TRY(window.eval(management_script(material)));
    return {};
}

void notify(shell::App& app) {
    std::set<std::string> open;
    for (const auto& window : app.windows()) open.insert(window->label());
    auto bound = with_registry(app, [&](SurfaceRegistry& r) {
        std::erase_if(r.bindings, [&](const auto& entry) { return !open.contains(entry.first); });
        return r.bindings;
    });
    if (!bound) return;
    for (const auto& [label, binding] : *bound) {
        auto window = app.get_window(label);
        if (!window) continue;
        auto material = snapshot(app, binding.source);
        if (!material) continue;
        if (binding.kind == MANAGEMENT) {
            (void)apply_regions(app, *window, *material, binding, std::nullopt);
            (void)window->eval(management_script(*material));
        } else {
            app.emit_to(label, CHANGED_EVENT, shell::Payload(*material));
        }
    }
}

std::expected<std::string, std::string> initialization_script(shell::App& app,
                                                              const std::optional<std::string>& source) {
    return initialization_script_text(TRY(snapshot(app, source)));
}

bool apply_regions(shell::App& app, shell::Window& window, const SurfaceMaterial& material, const Binding& binding,
                   std::optional<std::vector<SurfaceRegion>> regions) {
    auto state = app.try_state<SurfaceState>();
    auto id = window.x11_window();
    if (!state || !id) return false;
    std::string document = native_document(material, binding, regions);
    return state->apply_native(as_native(*id), document.c_str());
}

std::expected<SurfaceMaterial, std::string> get_surface_material(shell::App& app, std::string_view label) {
    auto source = TRY(with_registry(app, [&](SurfaceRegistry& r) -> std::optional<std::optional<std::string>> {
        auto it = r.bindings.find(std::string(label));
        if (it == r.bindings.end()) return std::nullopt;
        return std::optional<std::optional<std::string>>(std::in_place, it->second.source);
    }));
    if (!source) return std::unexpected(std::string(UNBOUND_TEXT));
    return snapshot(app, *source);
}

} // namespace surface_material
