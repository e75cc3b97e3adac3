// One page-to-native command request and its answer channel.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {

// What the native side sends to a page (command answers, event payloads).
// Object keys keep the order they were set in, so a record reaches the page in
// its own field order; a value built as nlohmann::json converts with its keys
// sorted, as it holds them.
using Payload = nlohmann::ordered_json;

// Answers a page's pending call exactly once; later answers are dropped.
// Resolvers may be called from any thread: the shell hops to the main thread
// to deliver the answer.
class Responder {
public:
    using Deliver = std::function<void(bool ok, Payload value)>;

    explicit Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

    void resolve(Payload value) const { answer(true, std::move(value)); }
    void reject(Payload value) const { answer(false, std::move(value)); }
    [[nodiscard]] bool answered() const { return state_->answered.load(); }

private:
    struct State {
        explicit State(Deliver d) : deliver(std::move(d)) {}
        Deliver deliver;
        std::atomic<bool> answered{false};
    };
    void answer(bool ok, Payload value) const {
        if (state_->answered.exchange(true)) return;
        state_->deliver(ok, std::move(value));
    }
    std::shared_ptr<State> state_;
};

// A command request as the bridge delivers it. `window` is the label of the
// webview that sent the message (never a field of the message itself).
struct Invoke {
    std::string command;
    nlohmann::json args; // always an object
    std::string window;
    Responder responder;
};

} // namespace shell
