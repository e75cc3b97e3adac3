import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { stubResizeObserver } from "../testing/dom";
import { installMockBridge, removeMockBridge, type MockBridge } from "../testing/mockBridge";
import { measureRegions } from "./measureRegions";
import { useSurfaceMaterial, type SurfaceMaterial } from "./useSurfaceMaterial";
import { createWidgetSurfaceRequester, useWidgetSurface, widgetSurface } from "./widgetSurface";

beforeAll(stubResizeObserver);

afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.restoreAllMocks();
  document.body.innerHTML = "";
  delete window.__feskSurfaceMaterial;
  delete document.__feskWidgetSurface;
});

// jsdom lays nothing out: each element is given the box the engine would.
function glass(html: string, boxes: Record<string, [x: number, y: number, w: number, h: number]>) {
  document.body.innerHTML = html;
  for (const [id, [x, y, width, height]] of Object.entries(boxes)) {
    const element = document.getElementById(id)!;
    element.getBoundingClientRect = () => new DOMRect(x, y, width, height);
    Object.defineProperty(element, "offsetWidth", { value: width });
    Object.defineProperty(element, "offsetHeight", { value: height });
  }
}

const turnAndDouble = `matrix(${2 * Math.cos(Math.PI / 6)}, 1, -1, ${2 * Math.cos(Math.PI / 6)}, 0, 0)`;

describe("measuring glass regions", () => {
  it.each([
    [
      "turned 30° and doubled",
      `<div id="g" class="vael-detail" style="transform: ${turnAndDouble}; border-top-left-radius: 12px"></div>`,
      { rotation: 30, shapeWidth: 200, shapeHeight: 80, radius: 24, alpha: 1 },
    ],
    [
      "a corner larger than half the shape",
      `<div id="g" class="vael-detail" style="transform: ${turnAndDouble}; border-top-left-radius: 30px"></div>`,
      { radius: 40 },
    ],
    [
      "transforms of the ancestors, outermost last",
      `<div style="transform: matrix(2, 0, 0, 2, 0, 0); opacity: 0.5"><div id="g" class="context-menu" style="transform: matrix(${Math.cos(Math.PI / 6)}, 0.5, -0.5, ${Math.cos(Math.PI / 6)}, 0, 0)"></div></div>`,
      { rotation: 30, shapeWidth: 200, shapeHeight: 80, alpha: 0.5 },
    ],
    [
      "a menu not yet presented, still at opacity 0",
      '<div class="component-menu-window" data-presented="false" style="opacity: 0"><div id="g" class="context-menu"></div></div>',
      { alpha: 1 },
    ],
  ])("%s", (_, html, expected) => {
    glass(html, { g: [-20, 10, 100, 40] });
    const [region] = measureRegions();
    expect(region).toMatchObject({ x: -20, y: 10, width: 100, height: 40 });
    for (const [name, value] of Object.entries(expected)) expect(region[name as keyof typeof region]).toBeCloseTo(value, 6);
  });

  it.each([
    ["inside a hidden ancestor", '<div style="display: none"><div id="g" class="vael-orb"></div></div>', [10, 10, 50, 50]],
    ["faded below 0.005", '<div style="opacity: 0.1"><div id="g" class="vael-orb" style="opacity: 0.04"></div></div>', [10, 10, 50, 50]],
    ["wholly left of the window", '<div id="g" class="vael-orb"></div>', [-50, 10, 50, 50]],
    ["without a size", '<div id="g" class="vael-orb"></div>', [10, 10, 0, 50]],
  ] as const)("gives no region %s", (_, html, box) => {
    glass(html, { g: [...box] });
    expect(measureRegions()).toEqual([]);
  });
});

function Surface({ id, onReady }: { id: string; onReady: (ready: boolean) => void }) {
  onReady(useSurfaceMaterial(id));
  return null;
}

const material = (revision: number, more: Partial<SurfaceMaterial> = {}): SurfaceMaterial => ({
  componentId: "c1",
  glass: true,
  light: false,
  opacity: 0.3,
  revision,
  ...more,
});

// Lets animation frames and answers run.
const frames = () => act(() => new Promise((resolve) => setTimeout(resolve, 40)));

function surfaceBridge(answers: { regions?: () => Promise<boolean>; read?: () => Promise<unknown> }): MockBridge {
  const bridge = installMockBridge("vael-detail-note-1");
  bridge.invoke.mockImplementation((cmd) => {
    if (cmd === "set_surface_regions") return answers.regions?.() ?? Promise.resolve(true);
    if (cmd === "get_surface_material") return answers.read?.() ?? Promise.resolve(material(1));
    return Promise.resolve(null);
  });
  return bridge;
}

describe("useSurfaceMaterial", () => {
  it("is ready at once outside the shell and calls nothing", () => {
    const ready = vi.fn();
    render(<Surface id="t" onReady={ready} />);
    expect(ready).toHaveBeenLastCalledWith(true);
    expect(document.documentElement.hasAttribute("data-fesk-surface")).toBe(false);
  });

  it("styles the page, reports its regions and turns ready once a report is taken", async () => {
    const bridge = surfaceBridge({ read: () => Promise.resolve(material(2, { glass: false, light: true, opacity: 0.5 })) });
    const ready = vi.fn();
    glass('<div id="g" class="vael-detail"></div>', { g: [0, 0, 100, 40] });
    render(<Surface id="token-1" onReady={ready} />);
    await frames();
    const root = document.documentElement;
    expect(root.getAttribute("data-fesk-surface")).toBe("original");
    expect(root.getAttribute("data-fesk-surface-light")).toBe("true");
    expect(root.getAttribute("data-fesk-surface-backend")).toBe("css");
    expect(root.style.getPropertyValue("--surface-rgb")).toBe("250 247 241");
    expect(Number(root.style.getPropertyValue("--surface-alpha"))).toBeCloseTo(0.285, 9);
    expect(bridge.argsOf("set_surface_regions")).toEqual([{ revision: 2, regions: [] }]);
    expect(ready).toHaveBeenLastCalledWith(true);

    // An older material is ignored; the same one again sends nothing new.
    await act(() => bridge.fire("surface-material-changed", material(1)));
    await act(() => bridge.fire("surface-material-changed", material(2, { glass: false, light: true, opacity: 0.5 })));
    await frames();
    expect(bridge.argsOf("set_surface_regions")).toHaveLength(1);
    expect(root.getAttribute("data-fesk-surface")).toBe("original");
  });

  it("reads the material again after a stale answer and reports under the new revision", async () => {
    const answers = [false, true];
    const bridge = surfaceBridge({
      regions: () => Promise.resolve(answers.shift() ?? true),
      read: vi.fn().mockResolvedValueOnce(material(1)).mockResolvedValueOnce(material(3)),
    });
    const ready = vi.fn();
    glass('<div id="g" class="vael-detail"></div>', { g: [5, 6, 100, 40] });
    render(<Surface id="" onReady={ready} />);
    await frames();
    await frames();
    const reports = bridge.argsOf("set_surface_regions") as { revision: number; regions: unknown[] }[];
    expect(reports.map((report) => report.revision)).toEqual([1, 3]);
    expect(reports[1].regions).toHaveLength(1);
    expect(ready).toHaveBeenLastCalledWith(true);
  });

  it("stays not ready and says so when the first read fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    surfaceBridge({ read: () => Promise.reject("Command get_surface_material not found") });
    const ready = vi.fn();
    render(<Surface id="k" onReady={ready} />);
    await frames();
    expect(ready).toHaveBeenLastCalledWith(false);
    expect(error).toHaveBeenCalledWith("关联材质读取失败", "Command get_surface_material not found");
  });
});

describe("widget surface requester", () => {
  function requester() {
    const answers: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    const send = vi.fn(() => new Promise((resolve, reject) => answers.push({ resolve, reject })));
    const applied = vi.fn();
    const failed = vi.fn();
    return { surface: createWidgetSurfaceRequester(send, applied, failed), send, answers, applied, failed };
  }

  it("sends the first and the last of three wishes made while a call is out", async () => {
    const { surface, send, answers, applied } = requester();
    surface.request(true, false);
    await Promise.resolve();
    surface.request(false, false);
    surface.request(true, true);
    surface.request(true, false);
    surface.request(false, true);
    answers[0].resolve(true);
    await vi.waitFor(() => expect(send).toHaveBeenCalledTimes(2));
    answers[1].resolve(true);
    await surface.settled();
    expect(send.mock.calls).toEqual([[{ enabled: true, light: false }], [{ enabled: false, light: true }]]);
    expect(applied.mock.calls).toEqual([["clear"]]);
  });

  it("marks a failure, does not repeat it by itself, and retries on a new request", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installMockBridge("todo-1");
    bridge.invoke.mockRejectedValueOnce("无法应用组件毛玻璃，原材质设置已保留").mockResolvedValueOnce(false);
    const surface = widgetSurface();
    expect(widgetSurface()).toBe(surface);
    const root = document.documentElement;

    surface.request(true, false);
    await surface.settled();
    expect(root.getAttribute("data-fesk-material-error")).toBe("true");
    expect(console.error).toHaveBeenCalledWith("组件背景设置未应用", "无法应用组件毛玻璃，原材质设置已保留");

    surface.request(true, false);
    await surface.settled();
    expect(bridge.argsOf("set_widget_material")).toEqual([
      { enabled: true, light: false },
      { enabled: true, light: false },
    ]);
    expect(root.getAttribute("data-fesk-material")).toBe("fallback");
    expect(root.hasAttribute("data-fesk-material-error")).toBe(false);
  });

  it("ignores the failure of a wish given up meanwhile", async () => {
    const { surface, send, answers, failed, applied } = requester();
    surface.request(true, false);
    await Promise.resolve();
    surface.request(false, false);
    answers[0].reject("gone");
    await vi.waitFor(() => expect(send).toHaveBeenCalledTimes(2));
    answers[1].resolve(true);
    await surface.settled();
    expect(failed).not.toHaveBeenCalled();
    expect(applied.mock.calls).toEqual([["clear"]]);
  });
});

describe("useWidgetSurface", () => {
  function Widget({ opacity, root }: { opacity: number; root: HTMLElement | null }) {
    useWidgetSurface(true, { glass: true, light: false, opacity }, root);
    return null;
  }

  it("publishes on every change, asks for its glass once and activates on touch", async () => {
    const bridge = installMockBridge("todo-1");
    const root = document.body.appendChild(document.createElement("main"));
    const view = render(<Widget opacity={0.3} root={root} />);
    view.rerender(<Widget opacity={0.5} root={root} />);
    await document.__feskWidgetSurface!.settled();
    expect(bridge.argsOf("publish_component_surface")).toEqual([
      { glass: true, light: false, opacity: 0.3 },
      { glass: true, light: false, opacity: 0.5 },
    ]);
    expect(bridge.argsOf("set_widget_material")).toEqual([{ enabled: true, light: false }]);

    root.dispatchEvent(new Event("pointerdown"));
    root.dispatchEvent(new Event("wheel"));
    expect(bridge.argsOf("activate_component_surface")).toHaveLength(2);
  });
});
