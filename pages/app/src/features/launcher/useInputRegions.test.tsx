import { act, cleanup, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge, type MockBridge } from "../../shared/testing/mockBridge";
import { LAUNCHER_DEFAULTS } from "../../shared/launcher/settings";
import { initialLauncher } from "./launcherState";
import { useInputRegions } from "./useInputRegions";

const state = initialLauncher(LAUNCHER_DEFAULTS);

// A panel at 40, 100 of 300 x 200 once shown, beside an orb that is always
// there.
function Page({ panel }: { panel: boolean }) {
  const root = useRef<HTMLDivElement>(null);
  useInputRegions(root, () => state);
  return (
    <div ref={root} data-box="0,0,420,520">
      <button data-hit="true" data-box="352,232,56,56" />
      {panel && <div data-hit="true" data-box="40,100,300,200" />}
    </div>
  );
}

let bridge: MockBridge;

beforeEach(() => {
  bridge = installMockBridge("vael-launcher");
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const [x, y, width, height] = (this.dataset.box ?? "0,0,0,0").split(",").map(Number);
    return DOMRect.fromRect({ x, y, width, height });
  });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  removeMockBridge();
});

const regions = () => bridge.argsOf("plugin:window|set_ignore_cursor_events").map((args) => (args as { except: unknown }).except);

it("sends a shown panel's rectangle without waiting for a frame", async () => {
  // The compositor holds the window's frames back: no frame comes at all.
  vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 1);
  const page = render(<Page panel={false} />);
  expect(regions()).toEqual([[{ x: 352, y: 232, width: 56, height: 56 }]]);

  await act(async () => page.rerender(<Page panel />));
  expect(regions().at(-1)).toEqual([
    { x: 352, y: 232, width: 56, height: 56 },
    { x: 40, y: 100, width: 300, height: 200 },
  ]);
});
