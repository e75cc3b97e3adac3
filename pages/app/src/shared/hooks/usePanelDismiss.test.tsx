import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge, type MockBridge } from "../testing/mockBridge";
import { PANEL_OUTSIDE_EVENT, isPanelLabel, useOutsideClickInterceptor, usePanelDismiss } from "./usePanelDismiss";

afterEach(() => {
  cleanup();
  removeMockBridge();
  document.body.innerHTML = "";
  document.body.removeAttribute("inert");
  vi.restoreAllMocks();
});

type Action = () => void | Promise<void>;

function Panel({ onDismiss }: { onDismiss: Action }) {
  usePanelDismiss(onDismiss);
  return null;
}

function Interceptor({ onIntercept }: { onIntercept: Action }) {
  useOutsideClickInterceptor(onIntercept);
  return null;
}

async function settle() {
  await act(async () => {});
}

async function outsideClick(bridge?: MockBridge) {
  await act(async () => {
    if (bridge) await bridge.fire("panel-outside-click");
    else window.dispatchEvent(new Event(PANEL_OUTSIDE_EVENT));
  });
}

describe("usePanelDismiss", () => {
  it("registers a panel window once per page and dismisses on each native outside click", async () => {
    const bridge = installMockBridge("todo-list");
    const first = vi.fn();
    const second = vi.fn();
    render(
      <>
        <Panel onDismiss={first} />
        <Panel onDismiss={second} />
      </>,
    );
    await settle();
    expect(bridge.subscribe.mock.calls.map(([event]) => event)).toEqual(["panel-outside-click"]);
    expect(bridge.argsOf("register_panel_dismiss")).toEqual([{}]);

    await outsideClick(bridge);
    await outsideClick(bridge);
    expect(first).toHaveBeenCalledTimes(2);
    expect(second).toHaveBeenCalledTimes(2);
  });

  it.each(["vael-detail-settings-1a", "todo-list", "note-list", "project-list", "task-detail-active"])(
    "%s is a panel",
    (label) => expect(isPanelLabel(label)).toBe(true),
  );
  it.each(["main", "note-1", "todo-1", "todo-lists", "task-detail-7", "vael-launcher"])("%s is no panel", (label) =>
    expect(isPanelLabel(label)).toBe(false),
  );

  it("does nothing in a window that is no panel, and outside the shell only listens", async () => {
    const bridge = installMockBridge("note-1");
    const inWidget = vi.fn();
    const view = render(<Panel onDismiss={inWidget} />);
    await settle();
    await outsideClick();
    expect(bridge.subscribe).not.toHaveBeenCalled();
    expect(bridge.invoke).not.toHaveBeenCalled();
    expect(inWidget).not.toHaveBeenCalled();
    view.unmount();

    removeMockBridge();
    const inBrowser = vi.fn();
    render(<Panel onDismiss={inBrowser} />);
    await outsideClick();
    expect(inBrowser).toHaveBeenCalledOnce();
  });

  it("forgets a refused registration, stops listening and lets the next mount try again", async () => {
    const bridge = installMockBridge("todo-list");
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.invoke.mockRejectedValueOnce("此窗口不是临时面板");
    const dismiss = vi.fn();
    const view = render(<Panel onDismiss={dismiss} />);
    await settle();
    expect(logged).toHaveBeenCalledWith("外部点击关闭未就绪", "此窗口不是临时面板");
    expect(window.__nimbrettPanelDismiss).toBeUndefined();
    await outsideClick(bridge);
    expect(dismiss).not.toHaveBeenCalled();
    view.unmount();

    render(<Panel onDismiss={dismiss} />);
    await settle();
    expect(bridge.argsOf("register_panel_dismiss")).toHaveLength(2);
    await outsideClick(bridge);
    expect(dismiss).toHaveBeenCalledOnce();
  });

  it("runs only the most recent interceptor while any is mounted, and nothing under a live modal", async () => {
    const dismiss = vi.fn();
    const older = vi.fn();
    const newer = vi.fn();
    const view = render(
      <>
        <Panel onDismiss={dismiss} />
        <Interceptor onIntercept={older} />
        <Interceptor onIntercept={newer} />
      </>,
    );
    await outsideClick();
    expect([dismiss, older, newer].map((f) => f.mock.calls.length)).toEqual([0, 0, 1]);
    // The older one leaves first: the newer stays in charge.
    view.rerender(
      <>
        <Panel onDismiss={dismiss} />
        <Interceptor key="newer" onIntercept={newer} />
      </>,
    );
    await outsideClick();
    expect([dismiss, older, newer].map((f) => f.mock.calls.length)).toEqual([0, 0, 2]);
    view.rerender(<Panel onDismiss={dismiss} />);

    const modal = document.createElement("div");
    modal.setAttribute("aria-modal", "true");
    document.body.append(modal);
    await outsideClick();
    expect(dismiss).not.toHaveBeenCalled();
    // A modal inside an inert subtree is not the one in front.
    const covered = document.createElement("section");
    covered.setAttribute("inert", "");
    covered.append(modal);
    document.body.append(covered);
    await outsideClick();
    expect(dismiss).toHaveBeenCalledOnce();
    const dialog = document.createElement("dialog");
    dialog.setAttribute("open", "");
    document.body.append(dialog);
    await outsideClick();
    expect(dismiss).toHaveBeenCalledOnce();
  });

  it("ignores clicks while its dismissal runs or the page is inert, and logs a failed dismissal", async () => {
    let finish: () => void = () => {};
    const dismiss = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    render(<Panel onDismiss={dismiss} />);
    await outsideClick();
    await outsideClick();
    expect(dismiss).toHaveBeenCalledOnce();
    await act(async () => finish());
    document.body.setAttribute("inert", "");
    await outsideClick();
    expect(dismiss).toHaveBeenCalledOnce();
    document.body.removeAttribute("inert");

    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    dismiss.mockRejectedValueOnce(new Error("窗口已关闭"));
    await outsideClick();
    expect(logged).toHaveBeenCalledWith("面板关闭未完成", new Error("窗口已关闭"));
    dismiss.mockResolvedValueOnce();
    await outsideClick();
    expect(dismiss).toHaveBeenCalledTimes(3);
  });
});
