import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge, type MockBridge } from "../testing/mockBridge";
import { useUpdateSaveGuard } from "./useUpdateSaveGuard";
import { deferred } from "../testing/deferred";

let bridge: MockBridge;

const T1 = "0b0c8a52-6a3e-4f39-9d55-0a8f1b1c2d3e";
const T2 = "5d7e9f10-1b2c-4d3e-8f4a-5b6c7d8e9f00";

function Page({ flush }: { flush: () => Promise<void> }) {
  useUpdateSaveGuard(flush);
  return <input aria-label="标题" />;
}


async function mount(flush: () => Promise<void>) {
  bridge = installMockBridge("todo-1");
  const view = render(<Page flush={flush} />);
  await act(async () => {});
  return view;
}

const root = document.documentElement;
const replies = () => bridge.argsOf("app_update_guard_reply");
// The guard waits one task turn before it flushes.
const turn = () => act(() => new Promise((done) => setTimeout(done, 0)));
const prepare = async (ticket: string) => {
  await act(() => bridge.fire("app-update-prepare", ticket));
  await turn();
};

afterEach(() => {
  cleanup();
  removeMockBridge();
  root.removeAttribute("inert");
});

describe("the update save guard", () => {
  it.each([false, true])("locks the page, flushes once per ticket and restores inert %s on resume", async (inertBefore) => {
    root.toggleAttribute("inert", inertBefore);
    const saving = deferred();
    const flush = vi.fn(() => saving.promise);
    await mount(flush);
    const field = document.querySelector("input")!;
    field.focus();

    // Up to its wait for the next task the guard runs at once.
    act(() => void bridge.fire("app-update-prepare", T1));
    expect(document.activeElement).not.toBe(field);
    expect(root.hasAttribute("inert")).toBe(true);
    expect(flush).not.toHaveBeenCalled();
    await turn();
    expect(flush).toHaveBeenCalledOnce();

    await prepare(T1);
    expect(flush).toHaveBeenCalledOnce();
    await act(async () => saving.resolve());
    expect(replies()).toEqual([{ ticket: T1, error: null }]);
    // Answered, and still locked until the update goes on or pauses.
    expect(root.hasAttribute("inert")).toBe(true);

    // A new request while locked still restores the setting from before the first.
    await prepare(T2);
    expect(flush).toHaveBeenCalledTimes(2);
    expect(replies()).toEqual([
      { ticket: T1, error: null },
      { ticket: T2, error: null },
    ]);
    await act(() => bridge.fire("app-update-resume"));
    expect(root.hasAttribute("inert")).toBe(inertBefore);
  });

  it.each([
    ["an error", new Error("仍有内容正在保存，请稍后重试"), "Error: 仍有内容正在保存，请稍后重试"],
    ["a text", "组件尚未读取完成", "Error: 组件尚未读取完成"],
  ])("answers a flush that fails with %s in the error form", async (_kind, failure, text) => {
    await mount(() => Promise.reject(failure));
    await prepare(T1);
    expect(replies()).toEqual([{ ticket: T1, error: text }]);
  });

  it("answers a refused reply with that failure and ignores the second refusal", async () => {
    await mount(() => Promise.resolve());
    bridge.invoke.mockImplementation(() => Promise.reject("更新保存请求已过期"));
    await prepare(T1);
    expect(replies()).toEqual([
      { ticket: T1, error: null },
      { ticket: T1, error: "Error: 更新保存请求已过期" },
    ]);
  });

  it("sends nothing for a ticket released or unmounted before its flush ended, and unlocks", async () => {
    const saving = deferred();
    const view = await mount(() => saving.promise);
    await prepare(T1);
    await act(() => bridge.fire("app-update-resume"));
    await prepare(T2);
    view.unmount();
    expect(root.hasAttribute("inert")).toBe(false);
    await act(async () => saving.resolve());
    await act(() => bridge.fire("app-update-prepare", T1));
    await turn();
    expect(replies()).toEqual([]);
  });

  it("does nothing outside the shell", async () => {
    const flush = vi.fn(() => Promise.resolve());
    render(<Page flush={flush} />);
    await act(async () => {});
    expect(window.__feskNativeEvents).toBeUndefined();
  });
});
