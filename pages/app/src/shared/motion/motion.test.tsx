import { useState } from "react";
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../testing/mockBridge";
import { Presence } from "./Presence";
import { MOTION_CHANGE_EVENT, fadeOutThen, usePanelSwitch, useMotionPreference } from "./motion";

// A system reduced-motion preference the test can switch.
function installSystemPreference() {
  const listeners = new Set<() => void>();
  const query = {
    matches: false,
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  window.matchMedia = vi.fn(() => query as unknown as MediaQueryList);
  return {
    set(matches: boolean) {
      query.matches = matches;
      act(() => listeners.forEach((listener) => listener()));
    },
  };
}

// Records the animations started on elements; jsdom has none of its own.
function recordAnimations() {
  const started: {
    element: Element;
    keyframes: Keyframe[];
    options: KeyframeAnimationOptions;
    cancel: () => void;
    finish: () => void;
  }[] = [];
  Element.prototype.animate = function (this: Element, keyframes, options) {
    const cancel = vi.fn();
    let finish = () => {};
    const finished = new Promise<void>((resolve) => (finish = resolve));
    started.push({
      element: this,
      keyframes: keyframes as Keyframe[],
      options: options as KeyframeAnimationOptions,
      cancel,
      finish: () => finish(),
    });
    return { cancel, finished } as unknown as Animation;
  };
  return started;
}

const mode = () => document.documentElement.getAttribute("data-fesk-motion");

function Root() {
  useMotionPreference();
  return null;
}

afterEach(() => {
  removeMockBridge();
  vi.useRealTimers();
  document.documentElement.removeAttribute("data-fesk-motion");
  document.body.innerHTML = "";
});

describe("motion preference", () => {
  // The preference lives as long as its page, so one page walks through the
  // whole precedence of its inputs.
  it("takes the system first, then a live preview, then the saved setting", async () => {
    const system = installSystemPreference();
    const bridge = installMockBridge();
    let answerSettings: (settings: unknown) => void = () => {};
    bridge.invoke.mockImplementation((cmd) =>
      cmd === "get_launcher_settings" ? new Promise((resolve) => (answerSettings = resolve)) : Promise.resolve(null),
    );
    const changes = vi.fn();
    window.addEventListener(MOTION_CHANGE_EVENT, changes);
    render(<Root />);
    render(<Root />);
    await act(async () => {});
    expect(bridge.argsOf("get_launcher_settings")).toHaveLength(1);
    expect(mode()).toBe("full");
    expect(document.documentElement.dataset.feskMotionReady).toBe("true");

    // A settings event beats the late answer of the first read.
    await act(() => bridge.fire("launcher-settings-changed", { reduceMotion: false }));
    await act(async () => answerSettings({ reduceMotion: true }));
    expect(mode()).toBe("full");

    const steps: [string, unknown, string][] = [
      ["launcher-appearance-preview", { sessionId: "s1", revision: 1, appearance: { reduceMotion: true } }, "reduce"],
      // An older revision of the same preview arrives late.
      ["launcher-appearance-preview", { sessionId: "s1", revision: 1, appearance: { reduceMotion: false } }, "reduce"],
      // Another session's end is not this preview's end.
      ["launcher-appearance-preview", { sessionId: "s2", revision: 5, appearance: null }, "reduce"],
      ["launcher-appearance-preview", { sessionId: "s1", revision: 2, appearance: { reduceMotion: false } }, "full"],
      ["launcher-appearance-preview", { sessionId: "s1", revision: 3, appearance: { reduceMotion: true } }, "reduce"],
      // Saving ends the preview.
      ["launcher-settings-changed", { reduceMotion: false }, "full"],
      ["launcher-settings-changed", { reduceMotion: true }, "reduce"],
      ["launcher-appearance-preview", { sessionId: "s3", revision: 1, appearance: { reduceMotion: false } }, "full"],
      ["launcher-appearance-preview", { sessionId: "s3", revision: 2, appearance: null }, "reduce"],
    ];
    for (const [event, payload, expected] of steps) {
      await act(() => bridge.fire(event, payload));
      expect(mode(), JSON.stringify(payload)).toBe(expected);
    }

    await act(() => bridge.fire("launcher-settings-changed", { reduceMotion: false }));
    expect(mode()).toBe("full");
    system.set(true);
    expect(mode()).toBe("reduce");
    await act(() => bridge.fire("launcher-settings-changed", { reduceMotion: false }));
    expect(mode()).toBe("reduce");
    expect(changes).toHaveBeenCalled();
    window.removeEventListener(MOTION_CHANGE_EVENT, changes);
  });
});

function Toggle({ kind }: { kind: "menu" | "content" }) {
  const [present, setPresent] = useState(true);
  return (
    <>
      <button onClick={() => setPresent((p) => !p)}>toggle</button>
      <Presence present={present} kind={kind}>
        <p>菜单</p>
      </Presence>
    </>
  );
}

describe("Presence", () => {
  beforeEach(() => installSystemPreference());

  it("keeps leaving content inert for the exit time, then unmounts it", () => {
    vi.useFakeTimers();
    render(<Toggle kind="content" />);
    const box = screen.getByText("菜单").parentElement!;
    expect(box.className).toBe("fesk-presence fesk-presence-content");
    expect(box.dataset.phase).toBe("enter");

    act(() => screen.getByText("toggle").click());
    expect(box.dataset.phase).toBe("exit");
    expect(box.hasAttribute("inert")).toBe(true);
    expect(box.getAttribute("aria-hidden")).toBe("true");
    // Content kinds ignore other surfaces opening.
    act(() => void window.dispatchEvent(new Event("transient-surface-opened")));
    act(() => vi.advanceTimersByTime(149));
    expect(screen.queryByText("菜单")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText("菜单")).toBeNull();
  });

  it("drops a leaving menu at once when another surface opens", () => {
    render(<Toggle kind="menu" />);
    act(() => screen.getByText("toggle").click());
    expect(screen.queryByText("菜单")).not.toBeNull();
    act(() => void window.dispatchEvent(new Event("transient-surface-opened")));
    expect(screen.queryByText("菜单")).toBeNull();
  });

  it("unmounts in the same render under reduced motion", () => {
    document.documentElement.setAttribute("data-fesk-motion", "reduce");
    render(<Toggle kind="menu" />);
    act(() => screen.getByText("toggle").click());
    expect(screen.queryByText("菜单")).toBeNull();
  });
});

function Panel({ tab, direction }: { tab: string; direction?: 1 | -1 }) {
  const ref = usePanelSwitch<HTMLDivElement>(tab, direction);
  return <div ref={ref}>{tab}</div>;
}

describe("usePanelSwitch", () => {
  beforeEach(() => installSystemPreference());

  it("slides in on a key change only, from the entry side unless told", () => {
    const animations = recordAnimations();
    document.documentElement.style.setProperty("--detail-entry-x", "-8px");
    const view = render(<Panel tab="a" />);
    expect(animations).toHaveLength(0);

    view.rerender(<Panel tab="b" />);
    expect(animations).toHaveLength(1);
    expect(animations[0].keyframes[0]).toEqual({ opacity: 0.5, transform: "translateX(-10px)" });
    expect(animations[0].options).toMatchObject({ duration: 220, easing: "cubic-bezier(.16,1,.3,1)" });

    view.rerender(<Panel tab="c" direction={1} />);
    expect(animations[0].cancel).toHaveBeenCalled();
    expect(animations[1].keyframes[0]).toEqual({ opacity: 0.5, transform: "translateX(10px)" });
    document.documentElement.style.removeProperty("--detail-entry-x");

    document.documentElement.setAttribute("data-fesk-motion", "reduce");
    view.rerender(<Panel tab="d" />);
    expect(animations).toHaveLength(2);
  });
});

describe("fadeOutThen", () => {
  beforeEach(() => installSystemPreference());

  it("runs the action at once without a main element", async () => {
    const animations = recordAnimations();
    document.body.innerHTML = '<div id="root"><section></section></div>';
    await expect(fadeOutThen(() => "closed")).resolves.toBe("closed");
    expect(animations).toHaveLength(0);
  });

  it("waits for the fade, and restores the page when the action fails", async () => {
    const animations = recordAnimations();
    document.body.innerHTML = '<div id="root"><main></main></div>';
    const action = vi.fn(() => Promise.reject("窗口暂时无法关闭，请重试。"));
    const result = fadeOutThen(action);
    await Promise.resolve();
    expect(action).not.toHaveBeenCalled();
    expect(animations[0].element.tagName).toBe("MAIN");
    expect(animations[0].options).toMatchObject({ duration: 150, fill: "forwards" });

    animations[0].finish();
    await expect(result).rejects.toBe("窗口暂时无法关闭，请重试。");
    expect(action).toHaveBeenCalledTimes(1);
    expect(animations[0].cancel).toHaveBeenCalled();
  });
});
