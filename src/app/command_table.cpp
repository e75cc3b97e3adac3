#include "app/command_table.h"

#include <cstring>
#include <stdexcept>

namespace run {

CommandTable::CommandTable(std::span<const std::span<const Command>> groups) {
    for (auto group : groups) {
        for (const auto& command : group) {
            auto size = command.name.size();
            if (size < MIN_NAME || size > MAX_NAME)
                throw std::logic_error("command name outside 8..29 bytes: " + std::string(command.name));
            if (find(command.name) != nullptr)
                throw std::logic_error("command registered twice: " + std::string(command.name));
            all_.push_back(&command);
            by_length_[size].push_back(&command);
        }
    }
}

const Command* CommandTable::find(std::string_view name) const noexcept {
    auto size = name.size();
    if (size < MIN_NAME || size > MAX_NAME) return nullptr;
    for (const Command* command : by_length_[size])
        if (std::memcmp(command->name.data(), name.data(), size) == 0) return command;
    return nullptr;
}

const CommandTable& command_table() {
    static const std::span<const Command> groups[] = {
#define QV_COMMAND_GROUP(group) command_rows::group(),
#include "app/command_groups.inc"
#undef QV_COMMAND_GROUP
        std::span<const Command>{},
    };
    static const CommandTable table(groups);
    return table;
}

} // namespace run
