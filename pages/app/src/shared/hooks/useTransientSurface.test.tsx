import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge, type MockBridge } from "../testing/mockBridge";
import { useTransientSurface } from "./useTransientSurface";

type Surface = [string | null, (next: string | null | ((c: string | null) => string | null)) => void];

let bridge: MockBridge;

beforeEach(() => {
  bridge = installMockBridge();
});

afterEach(() => {
  removeMockBridge();
  vi.restoreAllMocks();
});

// Renders `count` surface hooks in one page and hands out their state.
function renderSurfaces(count: number, onEscape?: () => void) {
  const surfaces: Surface[] = [];
  function Probe({ index }: { index: number }) {
    surfaces[index] = useTransientSurface<string>(onEscape) as Surface;
    return <div data-testid={`s${index}`}>{surfaces[index][0] ?? ""}</div>;
  }
  const view = render(
    <>
      {Array.from({ length: count }, (_, i) => (
        <Probe key={i} index={i} />
      ))}
    </>,
  );
  return { surfaces, view };
}

function claimedOwners(): string[] {
  return bridge.argsOf("claim_transient_surface").map((args) => (args as { owner: string }).owner);
}

function nativeClaim(owner: string) {
  act(() => {
    void bridge.fire("transient-surface-opened", owner);
  });
}

describe("useTransientSurface", () => {
  it("opening a second surface closes the first at once and claims natively", async () => {
    const { surfaces } = renderSurfaces(2);
    await act(async () => {});
    // Two hooks, one native subscription for the page.
    expect(bridge.subscribe.mock.calls.map(([event]) => event)).toEqual(["transient-surface-opened"]);
    act(() => surfaces[0][1]("menu"));
    expect(surfaces[0][0]).toBe("menu");
    act(() => surfaces[1][1]("picker"));
    expect(surfaces[0][0]).toBeNull();
    expect(surfaces[1][0]).toBe("picker");
    const owners = claimedOwners();
    expect(owners).toHaveLength(2);
    for (const owner of owners) expect(owner).toMatch(/^[0-9a-f-]{36}:[0-9a-f-]{36}$/);
    expect(owners[0].split(":")[0]).not.toBe(owners[1].split(":")[0]);
  });

  it("its own claim coming back leaves it open; a foreign claim closes it", async () => {
    const { surfaces } = renderSurfaces(1);
    await act(async () => {});
    expect(bridge.subscribe).toHaveBeenCalledTimes(1);
    act(() => surfaces[0][1]("menu"));
    const [own] = claimedOwners();
    nativeClaim(own);
    expect(surfaces[0][0]).toBe("menu");
    nativeClaim("other:claim");
    expect(surfaces[0][0]).toBeNull();
  });

  it("setting the same value again claims nothing; a function gets the current value", async () => {
    const { surfaces } = renderSurfaces(1);
    await act(async () => {});
    act(() => surfaces[0][1]("a"));
    act(() => surfaces[0][1]("a"));
    act(() => surfaces[0][1]((c) => (c === "a" ? "b" : "x")));
    expect(surfaces[0][0]).toBe("b");
    expect(claimedOwners()).toHaveLength(2);
    act(() => surfaces[0][1](null));
    expect(claimedOwners()).toHaveLength(2);
  });

  it("Escape closes and calls back, except inside local-escape parts or while composing", async () => {
    const onEscape = vi.fn();
    const { surfaces, view } = renderSurfaces(1, onEscape);
    await act(async () => {});
    const sub = document.createElement("div");
    sub.setAttribute("data-local-escape", "");
    const inner = document.createElement("button");
    sub.appendChild(inner);
    view.container.appendChild(sub);

    act(() => surfaces[0][1]("menu"));
    act(() => {
      inner.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", isComposing: true }));
    });
    expect(surfaces[0][0]).toBe("menu");
    expect(onEscape).not.toHaveBeenCalled();

    const outsider = vi.fn();
    window.addEventListener("keydown", outsider);
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => {
      document.body.dispatchEvent(escape);
    });
    window.removeEventListener("keydown", outsider);
    expect(surfaces[0][0]).toBeNull();
    expect(onEscape).toHaveBeenCalledTimes(1);
    expect(escape.defaultPrevented).toBe(true);
    expect(outsider).not.toHaveBeenCalled();
  });

  it("a failed relay is forgotten so that the next hook retries", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.subscribe.mockImplementationOnce(() => Promise.reject(new Error("down")));
    const first = renderSurfaces(1);
    await act(async () => {});
    expect(window.__feskNativeEvents?.has("transient-surface-opened")).toBe(false);
    expect(error).toHaveBeenCalledWith("菜单同步监听未就绪", expect.any(Error));
    first.view.unmount();
    const { surfaces } = renderSurfaces(1);
    await act(async () => {});
    expect(bridge.subscribe).toHaveBeenCalledTimes(2);
    expect(window.__feskNativeEvents?.has("transient-surface-opened")).toBe(true);
    act(() => surfaces[0][1]("menu"));
    nativeClaim("other:claim");
    expect(surfaces[0][0]).toBeNull();
  });

  it("outside the shell it works locally without claiming", async () => {
    removeMockBridge();
    const { surfaces } = renderSurfaces(2);
    await act(async () => {});
    act(() => surfaces[0][1]("a"));
    act(() => surfaces[1][1]("b"));
    expect(surfaces[0][0]).toBeNull();
    expect(bridge.invoke).not.toHaveBeenCalled();
  });
});
