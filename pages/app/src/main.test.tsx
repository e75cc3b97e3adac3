import { act } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ShellBridge } from "./shell/client";

async function loadEntry(query: string, inShell: boolean) {
  vi.resetModules();
  window.history.replaceState({}, "", `/index.html${query}`);
  document.title = "before";
  document.documentElement.style.removeProperty("--detail-entry-x");
  document.body.innerHTML = '<div id="root"></div>';
  if (inShell) {
    window.__QV_SHELL__ = {
      invoke: vi.fn().mockResolvedValue({}),
      subscribe: vi.fn().mockResolvedValue(() => {}),
    } as unknown as ShellBridge;
  }
  await act(async () => {
    await import("./main");
  });
}

afterEach(() => {
  delete window.__QV_SHELL__;
});

describe("entry module", () => {
  it("sets the title inside the shell and the entry side from the address", async () => {
    await loadEntry("?view=vael-detail&kind=note&entrySide=left", true);
    expect(document.title).toBe("Nimbrett待办");
    expect(document.documentElement.style.getPropertyValue("--detail-entry-x")).toBe("-8px");
  });

  it("leaves the title and the entry side alone outside the shell and without a side", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await loadEntry("?view=todo-list&entrySide=", false);
    expect(document.title).toBe("before");
    expect(document.documentElement.style.getPropertyValue("--detail-entry-x")).toBe("");
  });
});
