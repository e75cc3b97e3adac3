/*
 * Checks the program's command table against a separately kept list of the page commands, in both
 * directions: what is registered must be listed with the same thread and arguments, and what is
 * listed must be registered. Rows are matched by name through known, and arguments are compared as
 * text, which arguments_of writes in the list's own notation. Further tests check the order of
 * rows inside each group, the list's own counts and name lengths, and the table's refusal of bad
 * names.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <stdexcept>

#include "app/command_table.h"
#include "command_list.h"

namespace {

using app_test::ALL_COMMANDS;

std::string_view type_name(run::ArgType type) {
    switch (type) {
    case run::ArgType::text: return "text";
    case run::ArgType::boolean: return "boolean";
    case run::ArgType::number: return "number";
    case run::ArgType::u32: return "u32";
    case run::ArgType::u64: return "u64";
    case run::ArgType::i64: return "i64";
    case run::ArgType::i32: return "i32";
    case run::ArgType::json: return "json";
    case run::ArgType::list: return "list";
    case run::ArgType::record: return "record";
    }
    return "?";
}

// The row's page arguments written like the list's.
std::string arguments_of(const run::Command& command) {
    // A required text and an optional one come out as "componentId:text, afterTaskId:text?". The
    // order is that of the row's parameters, so swapped arguments fail the comparison.
    std::string out;
    for (const auto& p : command.parameters) {
        if (!out.empty()) out += ", ";
        out += p.key;
        out += ':';
        out += type_name(p.type);
        if (p.optional) out += '?';
    }
    return out;
}

// The answer points into ALL_COMMANDS itself, not at a copy, so two answers can be compared as
// positions in the list.
const app_test::KnownCommand* known(std::string_view name) {
    for (const auto& c : ALL_COMMANDS)
        if (c.name == name) return &c;
    return nullptr;
}

struct Group {
    std::string_view module;
    std::span<const run::Command> rows;
};

// The included list is expanded with this macro: an entry x becomes the name "x" and a call of
// run::command_rows::x().
const Group GROUPS[] = {
#define QV_COMMAND_GROUP(group) {#group, run::command_rows::group()},
#include "app/command_groups.inc"
#undef QV_COMMAND_GROUP
};

TEST(CommandTable, RegistersEveryListedCommandWithItsThreadAndArgumentsOnce) {
    std::set<std::string_view> seen;
    for (const run::Command* command : run::command_table().commands()) {
        const auto* listed = known(command->name);
        // ASSERT, not EXPECT: the lines below read through listed.
        ASSERT_NE(listed, nullptr) << command->name << " is not a page command";
        // The list knows main thread and async task; the blocking pool is an
        // async task too.
        EXPECT_EQ(run::is_async(listed->runs), run::is_async(command->runs))
            << command->name << " runs on the wrong thread";
        EXPECT_EQ(arguments_of(*command), listed->arguments) << command->name << " reads the wrong arguments";
        EXPECT_TRUE(seen.insert(command->name).second) << command->name << " registered twice";
        EXPECT_EQ(run::command_table().find(command->name), command);
    }

    // Every page command is registered.
    std::vector<std::string_view> missing;
    for (const auto& c : ALL_COMMANDS)
        if (!seen.contains(c.name)) missing.push_back(c.name);
    EXPECT_TRUE(missing.empty()) << [&] {
        std::string names;
        for (auto name : missing) names += " " + std::string(name);
        return "not registered:" + names;
    }();
}

TEST(CommandTable, EachModuleFileKeepsTheListsOrder) {
    for (const auto& group : GROUPS) {
        const app_test::KnownCommand* previous = nullptr;
        for (const auto& command : group.rows) {
            const auto* listed = known(command.name);
            if (!listed) continue; // refused by the test above
            // A smaller address means an earlier place in the list. Gaps are allowed, and the
            // first row has nothing before it to compare with.
            EXPECT_TRUE(!previous || previous < listed)
                << "commands_" << group.module << ".cpp: " << command.name << " comes before " << previous->name
                << " in the command list";
            previous = listed;
        }
    }
}

TEST(CommandTable, TheListHas109UniqueNamesOf8To29Bytes) {
    std::set<std::string_view> names;
    int main_thread = 0;
    for (const auto& c : ALL_COMMANDS) {
        names.insert(c.name);
        EXPECT_GE(c.name.size(), run::MIN_NAME) << c.name;
        EXPECT_LE(c.name.size(), run::MAX_NAME) << c.name;
        // The comparison adds 1 for a main-thread command and 0 for another, so 36 of 109 leaves
        // 73 others.
        main_thread += c.runs == run::main_thread;
    }
    EXPECT_EQ(names.size(), 109u);
    EXPECT_EQ(main_thread, 36);
}

TEST(CommandTable, RefusesDuplicateAndOutOfRangeNames) {
    auto noop = [](shell::App&) {};
    // "get_task" has 8 bytes and is fine alone, so only its second row is at fault; "get_tas" has
    // 7 and the last name 30, one beyond each end of the allowed 8 to 29.
    const run::Command twice[] = {run::command("get_task", run::main_thread, noop, run::application),
                                  run::command("get_task", run::async_task, noop, run::application)};
    const run::Command too_short[] = {run::command("get_tas", run::main_thread, noop, run::application)};
    const run::Command too_long[] = {
        run::command("get_component_borders_visible_", run::main_thread, noop, run::application)};
    for (std::span<const run::Command> rows : {std::span<const run::Command>(twice), std::span<const run::Command>(too_short),
                                               std::span<const run::Command>(too_long)}) {
        const std::span<const run::Command> groups[] = {rows};
        EXPECT_THROW(run::CommandTable{groups}, std::logic_error) << rows.front().name;
    }
}

} // namespace
