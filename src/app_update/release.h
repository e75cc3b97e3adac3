// What a release offered by the feed must satisfy before it is downloaded:
// a package address on the release host, and a version newer than ours.
#pragma once

#include <string_view>

#include "context/semver.h"

namespace app_update {

// Only HTTPS on the release host's default port, without user name or
// password.
[[nodiscard]] bool allowed_download(std::string_view url, std::string_view release_host);

// Precedence first; two versions that differ only in build metadata are
// ordered by it, and any build metadata is above none.
[[nodiscard]] bool newer(const context::SemVer& candidate, const context::SemVer& running);

} // namespace app_update
