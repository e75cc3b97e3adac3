import { describe, expect, it } from "vitest";
import type { AppearancePreview } from "../../shared/launcher/launcherApi";
import { LAUNCHER_DEFAULTS } from "../../shared/launcher/settings";
import { acceptsPreview, initialLive, type Live, mayHideNow, mayStartHide, tabWrap } from "./launcherState";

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
