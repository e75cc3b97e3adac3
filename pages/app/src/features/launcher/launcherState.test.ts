import { describe, expect, it } from "vitest";
import type { AppearancePreview } from "../../shared/launcher/launcherApi";
import { LAUNCHER_DEFAULTS } from "../../shared/launcher/settings";
import { VISIBLE_ROWS } from "./geometry";
import {
  acceptsPreview,
  initialLive,
  type Live,
  mayHideNow,
  mayStartHide,
  rootKeyAction,
  tabWrap,
  wheelScrollsFan,
} from "./launcherState";

const shown = (change: Partial<Live> = {}): Live => ({
  ...initialLive({ ...LAUNCHER_DEFAULTS, autoHide: true }),
  hidden: false,
  ...change,
});

describe("auto-hide", () => {
  it("starts only for a shown orb with auto-hide on and nothing holding it out", () => {
    expect(mayStartHide(shown(), true)).toBe(true);
    expect(mayStartHide(shown({ keyboardUsed: true }), false)).toBe(true);
    const held: [string, Partial<Live>, boolean][] = [
      ["already hidden", { hidden: true }, true],
      ["auto-hide off", { saved: { ...LAUNCHER_DEFAULTS, autoHide: false } }, true],
      ["welcome showing", { welcome: true }, true],
      ["timer running", { hideTimer: 7 }, true],
      ["detail open", { detailOpen: true }, true],
      ["dragging", { dragging: true }, true],
      ["keyboard in a focused window", { keyboardUsed: true }, true],
    ];
    for (const [what, change, focused] of held) expect(mayStartHide(shown(change), focused), what).toBe(false);
  });

  it("a run-out timer leaves the orb while the pointer came back or a detail opened", () => {
    expect(mayHideNow(shown())).toBe(true);
    expect(mayHideNow(shown({ inside: true }))).toBe(false);
    expect(mayHideNow(shown({ detailOpen: true }))).toBe(false);
  });
});

describe("appearance previews", () => {
  const preview = (sessionId: string, revision: number, withLook = true) =>
    ({ sessionId, revision, appearance: withLook ? { opacity: 0.5 } : undefined }) as unknown as AppearancePreview;

  it.each([
    ["a first preview with an appearance", null, preview("a", 1), true],
    ["a newer revision of the session", preview("a", 1), preview("a", 2), true],
    ["a stale revision of the session", preview("a", 2), preview("a", 2), false],
    ["the session's end", preview("a", 1), preview("a", 2, false), true],
    ["another session's end", preview("a", 1), preview("b", 9, false), false],
    ["another session's appearance", preview("a", 5), preview("b", 1), true],
  ])("%s", (_, last, next, accepted) => {
    expect(acceptsPreview(last, next)).toBe(accepted);
  });
});

it("Tab wraps only at the ends of a menu", () => {
  expect(tabWrap(2, 3, false)).toBe(0);
  expect(tabWrap(-1, 3, false)).toBe(0);
  expect(tabWrap(1, 3, false)).toBeNull();
  expect(tabWrap(0, 3, true)).toBe(2);
  expect(tabWrap(-1, 3, true)).toBe(2);
  expect(tabWrap(2, 3, true)).toBeNull();
});

describe("keys and the wheel on the launcher", () => {
  const menu = { x: 0, y: 0, entry: null, anchor: {} as HTMLElement };

  it("an open menu takes every key; elsewhere Escape folds and the arrows step", () => {
    expect(rootKeyAction(shown({ menu }), "Escape")).toBe("menu");
    expect(rootKeyAction(shown({ menu }), "ArrowDown")).toBe("menu");
    expect(rootKeyAction(shown(), "Escape")).toBe("fold");
    expect(rootKeyAction(shown(), "ArrowDown")).toBe(1);
    expect(rootKeyAction(shown(), "ArrowUp")).toBe(-1);
    expect(rootKeyAction(shown(), "Tab")).toBeNull();
  });

  it.each<[string, Partial<Live>, number, number, number, boolean]>([
    ["a long open fan, turned vertically", { open: true }, VISIBLE_ROWS + 1, 0, 40, true],
    ["a long open fan, turned as much sideways as vertically", { open: true }, VISIBLE_ROWS + 1, -40, 40, true],
    ["a long open fan, turned mostly sideways", { open: true }, VISIBLE_ROWS + 1, 41, 40, false],
    ["a fan that shows all its entries", { open: true }, VISIBLE_ROWS, 0, 40, false],
    ["a folded fan", { open: false }, VISIBLE_ROWS + 1, 0, 40, false],
    ["a menu over the fan", { open: true, menu }, VISIBLE_ROWS + 1, 0, 40, false],
  ])("the wheel over %s", (_, change, count, dx, dy, scrolls) => {
    expect(wheelScrollsFan(shown(change), count, dx, dy)).toBe(scrolls);
  });
});
