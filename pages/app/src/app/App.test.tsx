import { StrictMode } from "react";
import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ShellBridge } from "../shell/client";
import AppRoot from "./App";

afterEach(() => {
  delete window.__QV_SHELL__;
  delete window.__feskNativeEvents;
  document.documentElement.removeAttribute("data-fesk-motion");
});

describe("AppRoot", () => {
  it("installs the motion preference from the launcher settings", async () => {
    let deliver: ((e: { event: string; payload: unknown }) => void) | undefined;
    const invoke = vi.fn().mockResolvedValue({ reduceMotion: true });
    window.__QV_SHELL__ = {
      invoke,
      subscribe: vi.fn((_event: string, handler: typeof deliver) => {
        deliver = handler;
        return Promise.resolve(() => {});
      }),
    } as unknown as ShellBridge;
    window.history.replaceState({}, "", "/index.html?view=note-list");

    render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    );
    await act(async () => {});
    expect(invoke).toHaveBeenCalledWith("get_launcher_settings", {});
    expect(document.documentElement.getAttribute("data-fesk-motion")).toBe("reduce");

    act(() => deliver!({ event: "launcher-settings-changed", payload: { reduceMotion: false } }));
    expect(document.documentElement.getAttribute("data-fesk-motion")).toBe("full");
  });
});
