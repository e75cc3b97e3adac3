// A stand-in for the editor page, evaluated into the real editor window:
// what the page does to boot, fetch the notified session, decode its image
// and report ready (reports reach the probe's `report` command).
#pragma once

#include <string>

#include "shell_gtk/child.h"

namespace screenshot_test {

constexpr const char* EDITOR_STUB =
    "(() => { const s = window.__QV_SHELL__; if (!s || window.__stub) return; window.__stub = true;"
    " s.subscribe('screenshot-session', (e) => { const id = e.payload.sessionId; if (!id) return;"
    "  s.invoke('screenshot_session', {sessionId: id}).then((session) => { window.__session = session;"
    "   const img = new Image(); img.onload = () => s.invoke('screenshot_editor_ready', {sessionId: id,"
    "    timings: {loadMs: 0, decodeMs: 0, drawMs: 0}}).then(() => s.invoke('report', {ready: id,"
    "    width: img.naturalWidth, windows: session.windows.map((w) => w.id)}));"
    "   img.src = session.imageDataUrl; }); })"
    " .then(() => s.invoke('screenshot_editor_booted', {})).then(() => s.invoke('report', {booted: true})); })()";

// Evaluates the stand-in until the page has loaded and reported booted.
inline bool boot_editor_stub(shell_test::Child& probe) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 150; ++i) {
        probe.send(std::string("eval screenshot-editor ") + EDITOR_STUB);
        if (probe.wait_prefix("report screenshot-editor {\"booted\"", 200ms)) return true;
    }
    return false;
}

} // namespace screenshot_test
