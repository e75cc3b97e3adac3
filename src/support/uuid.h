// UUID version 4 texts: the identifiers of components, tasks and backups.
#pragma once

#include <string>

namespace support {

// A new random UUID in lowercase hyphenated form.
[[nodiscard]] std::string new_uuid();

} // namespace support
