// The Wayland side of the capture bridge: the desktop portal's Screenshot
// interface over the session bus. A Wayland compositor shows no X client
// the pixels of its own clients, so the whole screen comes from the portal
// and is mapped onto the XWayland monitors the editor is placed over.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridges/capture/capture_x11.h"

namespace bridges::capture::portal {

// Whether the session bus offers the portal's Screenshot interface; the
// error is the text for the user when it does not.
[[nodiscard]] std::expected<void, std::string> offered();

// The whole screen, asked for without a dialog: the bytes of the picture
// file the portal names, which is deleted where it lies in a temporary
// folder. Where the desktop asks the user for the permission first (GNOME
// does before the first capture), a desktop notice says so while it waits,
// and the error names what the user can do after a refusal. Blocks until
// the portal answers, leaves the bus, or can no longer answer (27 s); never
// call it on the main thread.
[[nodiscard]] std::expected<std::string, std::string> whole_screen();

// The bytes of the picture the portal names at `file`, read without ever
// blocking: only a regular file is opened (a link, a FIFO or a device is
// refused). It is deleted only when it was read, lies inside one of
// `temporary_roots` once resolved, was made at or after `asked_at`, and
// its resolved path still names the file that was read; a picture the user
// keeps (in a pictures folder) stays where it is.
[[nodiscard]] std::expected<std::string, std::string>
take_picture(const std::filesystem::path& file, std::chrono::system_clock::time_point asked_at,
             std::span<const std::filesystem::path> temporary_roots);

// The width and height of a PNG file's bytes; nothing for another format.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes);

// A picture file's pixels, in any format the image loader knows.
[[nodiscard]] std::expected<Pixels, std::string> decode(std::string_view bytes);

// The part of `screen` (a picture of the whole layout `layout`, in X root
// coordinates) that shows `area`, at the picture's own resolution: a
// compositor scaling its outputs hands over more pixels than XWayland's
// root has. Empty when `area` lies outside the layout.
[[nodiscard]] std::expected<Pixels, std::string> crop(const Pixels& screen, const Rect& layout, const Rect& area);

} // namespace bridges::capture::portal
