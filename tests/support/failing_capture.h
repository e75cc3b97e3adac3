// A capture bridge that fails at once, as without a screen to read: every
// capture a test's shortcut or menu starts ends in that failure.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

#include "screenshot/bridge.h"

namespace test_support {

inline char* capture_timed_out() {
    static const char reply[] = R"({"ok":false,"error":"截图超时，请重试。"})";
    return static_cast<char*>(std::memcpy(std::malloc(sizeof reply), reply, sizeof reply));
}

inline void fail_captures(shell::App& app) {
    auto& bridge = screenshot::bridge(app);
    bridge.request = [](const char*) { return capture_timed_out(); };
    bridge.request_keeping_screen = [](const char*, std::shared_ptr<bridges::capture::FrozenScreen>*) {
        return capture_timed_out();
    };
}

} // namespace test_support
