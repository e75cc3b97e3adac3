// The command table: every page command the dispatcher knows, the thread it
// runs on, and an adapter that reads its page arguments in order, calls its
// subsystem's handler and turns the result into the answer.
//
// How a module adds its commands
// ------------------------------
// A command belongs to the module its handler lives in, and its row goes in
// that module's file src/app/commands_<module>.cpp (e.g. commands_data.cpp,
// commands_calendar.cpp), which holds that module's commands and no others;
// a module with no file yet starts one. The build finds the file by its name
// and joins its rows to the table; no other file changes. It defines exactly
// one function, run::command_rows::<module>(), answering its rows in the
// order of the full command list:
//
//     #include "app/command_table.h"
//     #include "calendar/calendar.h"
//
//     std::span<const run::Command> run::command_rows::calendar() {
//         static const Command rows[] = {
//             command("calendar_refresh", async_blocking, &calendar::calendar_refresh, application, "year"),
//             command("calendar_snapshot", main_thread, &calendar::calendar_snapshot, application),
//         };
//         return rows;
//     }
//
// A row whose command answers a text of its own when its call ends without
// the handler's result wraps it: unfinished_answer(command(...), "text");
// "{error}" in the text stands for what ended the call.
//
// command(name, runs, handler, sources...) takes one source per handler
// parameter, in the handler's parameter order:
//   application     -> a `shell::App&` (or `const shell::App&`) parameter
//   calling_window  -> the label of the window whose page sent the request
//                      (`const std::string&`, `std::string` or `std::string_view`)
//   "camelCaseKey"  -> a page argument; its type is the parameter's type
//                      (see app/args.h: std::string or std::string_view, bool,
//                      double, the four integer types, Json, std::optional<T>
//                      for optional arguments, std::vector<T>, and records with
//                      a from_json)
// The handler may be a function or a captureless lambda, and returns void, a
// value, or std::expected<T, std::string> whose error is the user-facing text
// the page receives unchanged. Values are answered through their to_json
// (std::optional: null when empty); the target is an ordered JSON object, so a
// record needs a to_json for nlohmann::ordered_json that sets its keys in field
// order (a value built as nlohmann::json arrives with its keys sorted). `runs`
// is one of
//   main_thread     answered at once on the main thread: no window creation,
//                   no network;
//   async_task      read, run and answered on a worker of the async runtime
//                   (`shell::App::spawn`): short work, or waits on the main
//                   thread;
//   async_blocking  an async task like async_task in every respect (the
//                   command list counts it as one), started on the blocking
//                   pool (`shell::App::spawn_blocking`) instead, for handlers
//                   that block for long (downloads, long file work), so they
//                   never hold up the workers;
//   in_window_order an async task on the blocking pool (the command list
//                   counts it as one) that keeps the order its window sent
//                   it in: it starts after the same window's earlier
//                   in_window_order calls have answered, and that window's
//                   main-thread commands sent while any is pending wait
//                   their turn too. For the store's writes, whose flush must
//                   not hold the main thread, but whose page expects a later
//                   read or write to see them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/args.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace run {

using Json = nlohmann::json;

enum class Runs { main_thread, async_task, async_blocking, in_window_order };
inline constexpr Runs main_thread = Runs::main_thread;
inline constexpr Runs async_task = Runs::async_task;
inline constexpr Runs async_blocking = Runs::async_blocking;
inline constexpr Runs in_window_order = Runs::in_window_order;

// The thread kind of the command list: main thread or async task; which pool
// an async task starts on is the row's own choice.
[[nodiscard]] constexpr bool is_async(Runs runs) noexcept { return runs != Runs::main_thread; }

struct Application {};
struct CallingWindow {};
inline constexpr Application application{};
inline constexpr CallingWindow calling_window{};

// The answer of one call: the handler's value as JSON, or the text the page's
// call is rejected with (a handler failure or an argument refusal). Records
// keep their keys in field order on the way to the page.
using Answer = std::expected<shell::Payload, std::string>;

// The type of a page argument as its row reads it (app/args.h).
enum class ArgType { text, boolean, number, u32, u64, i64, i32, json, list, record };

// A page argument of a row, in reading order.
struct Parameter {
    std::string_view key;
    ArgType type;
    bool optional; // absent when missing or null
};

struct Command {
    std::string_view name;
    Runs runs;
    std::function<Answer(shell::App&, const shell::Invoke&)> call;
    // The page arguments only: the application handle and the calling window
    // are the dispatcher's to supply.
    std::vector<Parameter> parameters;
    // The answer when the call ends without the handler's result (its task
    // could not start or was dropped, or the handler threw); empty: the
    // dispatcher's own texts.
    std::string_view unfinished = {};
};

// `row` answering `text` whenever it ends without the handler's result.
[[nodiscard]] inline Command unfinished_answer(Command row, std::string_view text) {
    row.unfinished = text;
    return row;
}

// Names are matched exactly, by length first; every name has 8 to 29 bytes.
inline constexpr std::size_t MIN_NAME = 8;
inline constexpr std::size_t MAX_NAME = 29;

class CommandTable {
public:
    // Throws std::logic_error for a duplicate name or one outside 8..29 bytes.
    explicit CommandTable(std::span<const std::span<const Command>> groups);

    // Exact, case-sensitive; allocates nothing.
    [[nodiscard]] const Command* find(std::string_view name) const noexcept;
    [[nodiscard]] const std::vector<const Command*>& commands() const noexcept { return all_; }

private:
    std::vector<const Command*> all_;
    std::array<std::vector<const Command*>, MAX_NAME + 1> by_length_;
};

// The table of every built subsystem's commands.
[[nodiscard]] const CommandTable& command_table();

// One function per src/app/commands_<group>.cpp; the build lists the groups.
namespace command_rows {
#define QV_COMMAND_GROUP(group) [[nodiscard]] std::span<const Command> group();
#include "app/command_groups.inc"
#undef QV_COMMAND_GROUP
} // namespace command_rows

namespace detail {

template <class F> struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... P> struct Signature<R (*)(P...)> {
    using Params = std::tuple<P...>;
};
template <class R, class... P> struct Signature<R (*)(P...) noexcept> : Signature<R (*)(P...)> {};
template <class C, class R, class... P> struct Signature<R (C::*)(P...) const> : Signature<R (*)(P...)> {};
template <class C, class R, class... P>
struct Signature<R (C::*)(P...) const noexcept> : Signature<R (*)(P...)> {};

// What an argument is read into before the call: views become owned text.
template <class T> struct Stored {
    using type = T;
};
template <> struct Stored<std::string_view> {
    using type = std::string;
};
template <> struct Stored<std::optional<std::string_view>> {
    using type = std::optional<std::string>;
};
template <class T> using StoredT = typename Stored<std::remove_cvref_t<T>>::type;

template <class Source, class P> struct Slot;
template <class P> struct Slot<Application, P> {
    static_assert(std::is_same_v<P, shell::App&> || std::is_same_v<P, const shell::App&>,
                  "`application` goes with a shell::App& parameter");
    shell::App* app = nullptr;
    bool fill(Application, shell::App& a, const shell::Invoke&, std::string&) {
        app = &a;
        return true;
    }
    shell::App& get() { return *app; }
};
template <class P> struct Slot<CallingWindow, P> {
    static_assert(std::is_constructible_v<P, const std::string&>,
                  "`calling_window` goes with a window-label parameter");
    const std::string* label = nullptr;
    bool fill(CallingWindow, shell::App&, const shell::Invoke& invoke, std::string&) {
        label = &invoke.window;
        return true;
    }
    const std::string& get() { return *label; }
};
template <class P> struct Slot<const char*, P> {
    std::optional<StoredT<P>> value;
    bool fill(const char* key, shell::App&, const shell::Invoke& invoke, std::string& refusal) {
        auto read = args::read<StoredT<P>>(args::member(invoke.args, key));
        if (!read) {
            refusal = args::invalid_argument(invoke.command, key, read.error());
            return false;
        }
        value.emplace(std::move(*read));
        return true;
    }
    StoredT<P>&& get() { return std::move(*value); }
};

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};

template <class T> constexpr ArgType arg_type() {
    if constexpr (std::is_same_v<T, std::string>) return ArgType::text;
    else if constexpr (std::is_same_v<T, bool>) return ArgType::boolean;
    else if constexpr (std::is_same_v<T, double>) return ArgType::number;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return ArgType::u32;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return ArgType::u64;
    else if constexpr (std::is_same_v<T, std::int64_t>) return ArgType::i64;
    else if constexpr (std::is_same_v<T, std::int32_t>) return ArgType::i32;
    else if constexpr (std::is_same_v<T, Json>) return ArgType::json;
    else if constexpr (IsVector<T>::value) return ArgType::list;
    else return ArgType::record;
}

template <class Source, class P> void describe(const Source& source, std::vector<Parameter>& out) {
    if constexpr (std::is_same_v<Source, const char*>) {
        using T = StoredT<P>;
        if constexpr (args::IsOptional<T>::value)
            out.push_back({source, arg_type<typename T::value_type>(), true});
        else
            out.push_back({source, arg_type<T>(), false});
    }
}

template <class T> struct IsExpected : std::false_type {};
template <class T, class E> struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class T> shell::Payload to_json_answer(T&& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (args::IsOptional<V>::value) {
        if (!value) return shell::Payload(nullptr);
        return shell::Payload(*std::forward<T>(value));
    } else {
        return shell::Payload(std::forward<T>(value));
    }
}

template <class F, class... Args> Answer answer_of(const F& handler, Args&&... args) {
    using R = std::invoke_result_t<const F&, Args...>;
    if constexpr (std::is_void_v<R>) {
        std::invoke(handler, std::forward<Args>(args)...);
        return shell::Payload(nullptr);
    } else if constexpr (IsExpected<R>::value) {
        static_assert(std::is_same_v<typename R::error_type, std::string>,
                      "a handler's failure is its user-facing text");
        auto result = std::invoke(handler, std::forward<Args>(args)...);
        if (!result) return std::unexpected(std::move(result.error()));
        if constexpr (std::is_void_v<typename R::value_type>) {
            return shell::Payload(nullptr);
        } else {
            return to_json_answer(std::move(*result));
        }
    } else {
        return to_json_answer(std::invoke(handler, std::forward<Args>(args)...));
    }
}

template <class F, class Params, class... Sources> class Adapter;
template <class F, class... P, class... Sources> class Adapter<F, std::tuple<P...>, Sources...> {
    static_assert(sizeof...(P) == sizeof...(Sources), "one source per handler parameter");

public:
    Adapter(F handler, Sources... sources) : handler_(std::move(handler)), sources_(sources...) {}

    Answer operator()(shell::App& app, const shell::Invoke& invoke) const {
        return call(app, invoke, std::index_sequence_for<P...>{});
    }

    [[nodiscard]] std::vector<Parameter> parameters() const {
        return parameters(std::index_sequence_for<P...>{});
    }

private:
    template <std::size_t... I> std::vector<Parameter> parameters(std::index_sequence<I...>) const {
        std::vector<Parameter> out;
        (describe<Sources, P>(std::get<I>(sources_), out), ...);
        return out;
    }

    template <std::size_t... I>
    Answer call(shell::App& app, const shell::Invoke& invoke, std::index_sequence<I...>) const {
        std::tuple<Slot<Sources, P>...> slots;
        std::string refusal;
        // The fold runs left to right and stops at the first unreadable
        // argument, so later ones are never read.
        bool read = (std::get<I>(slots).fill(std::get<I>(sources_), app, invoke, refusal) && ...);
        if (!read) return std::unexpected(std::move(refusal));
        return answer_of(handler_, std::get<I>(slots).get()...);
    }

    F handler_;
    std::tuple<Sources...> sources_;
};

} // namespace detail

template <class F, class... Sources> Command command(std::string_view name, Runs runs, F handler, Sources... sources) {
    using Handler = std::decay_t<F>;
    using Params = typename detail::Signature<Handler>::Params;
    detail::Adapter<Handler, Params, std::decay_t<Sources>...> adapter(std::move(handler), sources...);
    auto parameters = adapter.parameters();
    return Command{name, runs, std::move(adapter), std::move(parameters)};
}

} // namespace run
