// Events of the shell's run loop, as the run-event callback receives them.
#pragma once

#include <optional>

namespace shell {

class RunEvent {
public:
    enum class Kind {
        ready,          // the configured windows exist and setup succeeded
        exit_requested, // someone asked the process to end
        exit,           // the loop ends now; nothing can stop it any more
    };

    static RunEvent ready() { return RunEvent(Kind::ready, std::nullopt, nullptr, false, false); }
    static RunEvent exit() { return RunEvent(Kind::exit, std::nullopt, nullptr, false, false); }
    // `prevented` receives the callback's prevent_exit().
    static RunEvent exit_requested(std::optional<int> code, bool* prevented, bool from_signal = false,
                                   bool restart = false) {
        return RunEvent(Kind::exit_requested, code, prevented, from_signal, restart);
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The exit code of a request that the program raised itself through
    // App::exit; empty for requests from outside (a signal, the session end).
    [[nodiscard]] std::optional<int> code() const { return code_; }
    // The request came from a termination signal (SIGTERM, SIGINT, SIGHUP).
    [[nodiscard]] bool from_signal() const { return from_signal_; }
    // The request is App::restart's: a held one is carried out by asking
    // for the restart again.
    [[nodiscard]] bool restart() const { return restart_; }
    // Keeps the loop running; only meaningful for exit_requested.
    void prevent_exit() const {
        if (prevented_) *prevented_ = true;
    }

private:
    RunEvent(Kind kind, std::optional<int> code, bool* prevented, bool from_signal, bool restart)
        : kind_(kind), code_(code), prevented_(prevented), from_signal_(from_signal), restart_(restart) {}
    Kind kind_;
    std::optional<int> code_;
    bool* prevented_;
    bool from_signal_;
    bool restart_;
};

} // namespace shell
