import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../testing/mockBridge";
import { ControlIcon, KindIcon, OrbGlyph, type ControlIconName } from "./icons";
import { launcherApi } from "./launcherApi";
import { screenRectOf } from "./screenRect";
import { appearanceOf, interactionOf, LAUNCHER_DEFAULTS } from "./settings";

afterEach(() => {
  removeMockBridge();
  vi.useRealTimers();
});

const anchor = { x: 1, y: 2, width: 3, height: 4 };

describe("launcherApi", () => {
  it.each([
    ["detail", () => launcherApi.detail("project", "p1", anchor), { kind: "project", id: "p1", anchor }],
    ["detail", () => launcherApi.detail("search", undefined, anchor), { kind: "search", anchor }],
    ["detail", () => launcherApi.detail("settings", "", null), { kind: "settings", id: "" }],
    ["analyze", () => launcherApi.analyze("p1", 2027), { projectId: "p1", year: 2027 }],
    ["saveSettings", () => launcherApi.saveSettings({ ...LAUNCHER_DEFAULTS }), { settings: LAUNCHER_DEFAULTS }],
    ["management", () => launcherApi.management("review"), { section: "review" }],
    ["setAutostart", () => launcherApi.setAutostart(false), { enabled: false }],
  ])("%s sends %j", async (member, call, args) => {
    const commands: Record<string, string> = {
      detail: "open_floating_detail",
      analyze: "analyze_launcher_project",
      saveSettings: "save_launcher_settings",
      management: "open_panorama_management",
      setAutostart: "set_autostart_enabled",
    };
    const bridge = installMockBridge("vael-launcher");
    await call();
    expect(bridge.invoke.mock.calls).toEqual([[commands[member], args]]);
  });

  it("analyzes the current calendar year when no year is given", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2031, 0, 1, 0, 30));
    const bridge = installMockBridge("vael-launcher");
    await launcherApi.analyze("p1");
    expect(bridge.argsOf("analyze_launcher_project")).toEqual([{ projectId: "p1", year: 2031 }]);
  });

  it("broadcasts a preview inside the shell and does nothing outside it", async () => {
    const payload = { sessionId: "s1", revision: 2, appearance: appearanceOf(LAUNCHER_DEFAULTS) };
    await expect(launcherApi.previewAppearance(payload)).resolves.toBeUndefined();
    const bridge = installMockBridge("vael-detail-settings-x");
    await launcherApi.previewAppearance(payload);
    expect(bridge.argsOf("plugin:event|emit")).toEqual([{ event: "launcher-appearance-preview", payload }]);
  });

  it("rejects with the native text unchanged", async () => {
    const bridge = installMockBridge("vael-launcher");
    bridge.invoke.mockRejectedValueOnce("悬浮入口配置格式错误：line 1 column 2");
    await expect(launcherApi.settings()).rejects.toBe("悬浮入口配置格式错误：line 1 column 2");
  });
});

describe("settings subsets", () => {
  it("take exactly their fields", () => {
    const saved = { ...LAUNCHER_DEFAULTS, side: "left" as const, anchorY: 0.3, opacity: 0.7 };
    expect(appearanceOf(saved)).toEqual({ opacity: 0.7, fontSize: 14, orbSize: 56, reduceMotion: false });
    expect(interactionOf(saved)).toEqual({
      opacity: 0.7,
      fontSize: 14,
      orbSize: 56,
      reduceMotion: false,
      autoHide: true,
      hideDelay: 600,
    });
    expect("anchorY" in LAUNCHER_DEFAULTS).toBe(false);
  });
});

describe("screenRectOf", () => {
  function element(rect: { left: number; top: number; width: number; height: number }): Element {
    const node = document.createElement("button");
    node.getBoundingClientRect = () => DOMRect.fromRect({ x: rect.left, y: rect.top, ...rect });
    return node;
  }
  const button = element({ left: 10.5, top: 20, width: 30, height: 44 });

  it("scales the client rectangle and adds the outer position inside the shell", async () => {
    const bridge = installMockBridge("vael-launcher");
    bridge.invoke.mockImplementation(async (cmd) =>
      cmd === "plugin:window|outer_position"
        ? { x: 1000, y: -200 }
        : cmd === "plugin:window|scale_factor"
          ? 2
          : null,
    );
    await expect(screenRectOf(button)).resolves.toEqual({ x: 1021, y: -160, width: 60, height: 88 });
  });

  it("answers the client rectangle outside the shell and nothing without an element", async () => {
    await expect(screenRectOf(button)).resolves.toEqual({ x: 10.5, y: 20, width: 30, height: 44 });
    await expect(screenRectOf(null)).resolves.toBeNull();
  });
});

describe("icons", () => {
  const names: ControlIconName[] = [
    ...["plus", "search", "capture", "calendar", "annual", "modules"],
    ...["review", "ai", "projects", "settings", "visibility", "quit"],
  ] as ControlIconName[];

  it("draw every control on the 24-unit grid and the orb glyph on 32", () => {
    const { container } = render(
      <>
        {names.map((name) => (
          <ControlIcon key={name} name={name} />
        ))}
        <KindIcon kind="project" />
        <KindIcon kind="analysis" />
        <KindIcon kind="note" />
        <OrbGlyph />
      </>,
    );
    const svgs = [...container.querySelectorAll("svg")];
    expect(svgs.map((svg) => [svg.getAttribute("viewBox"), svg.getAttribute("stroke-width")])).toEqual([
      ...names.map(() => ["0 0 24 24", "1.6"]),
      ...[1, 2, 3].map(() => ["0 0 24 24", "1.7"]),
      ["0 0 32 32", "2.5"],
    ]);
    expect(svgs.every((svg) => svg.querySelector("path, circle, rect") !== null)).toBe(true);
  });
});
