import { StrictMode } from "react";
import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installMockBridge, removeMockBridge } from "../shared/testing/mockBridge";
import AppRoot from "./App";

afterEach(() => {
  removeMockBridge();
  document.documentElement.removeAttribute("data-fesk-motion");
});

describe("AppRoot", () => {
  it("installs the motion preference from the launcher settings", async () => {
    const bridge = installMockBridge();
    bridge.invoke.mockResolvedValue({ reduceMotion: true });
    window.history.replaceState({}, "", "/index.html?view=note-list");

    render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    );
    await act(async () => {});
    expect(bridge.invoke).toHaveBeenCalledWith("get_launcher_settings", {});
    expect(document.documentElement.getAttribute("data-fesk-motion")).toBe("reduce");

    await act(() => bridge.fire("launcher-settings-changed", { reduceMotion: false }));
    expect(document.documentElement.getAttribute("data-fesk-motion")).toBe("full");
  });
});
