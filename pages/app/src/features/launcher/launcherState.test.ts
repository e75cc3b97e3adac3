import { describe, expect, it } from "vitest";
import type { AppearancePreview } from "../../shared/launcher/launcherApi";
import { LAUNCHER_DEFAULTS } from "../../shared/launcher/settings";
import { VISIBLE_ROWS } from "./geometry";
import type { FanEntry } from "./entries";
import {
  acceptsPreview,
  initialLauncher,
  type LauncherAction,
  type LauncherState,
  launcherReducer,
  mayHideNow,
  mayStartHide,
  rootKeyAction,
  shownSettings,
  tabWrap,
  wheelScrollsFan,
} from "./launcherState";

const shown = (change: Partial<LauncherState> = {}): LauncherState => ({
  ...initialLauncher({ ...LAUNCHER_DEFAULTS, autoHide: true }),
  hidden: false,
  ...change,
});
const run = (state: LauncherState, ...actions: LauncherAction[]) => actions.reduce(launcherReducer, state);
const entries = (count: number): FanEntry[] =>
  Array.from({ length: count }, (_, i) => ({ id: `p${i}`, title: `项目${i}`, kind: "project", updatedAt: "" }));

describe("auto-hide", () => {
  it("starts only for a shown orb with auto-hide on and nothing holding it out", () => {
    expect(mayStartHide(shown(), true)).toBe(true);
    expect(mayStartHide(shown({ keyboardUsed: true }), false)).toBe(true);
    const held: [string, Partial<LauncherState>, boolean][] = [
      ["already hidden", { hidden: true }, true],
      ["auto-hide off", { saved: { ...LAUNCHER_DEFAULTS, autoHide: false } }, true],
      ["welcome showing", { welcome: true }, true],
      ["a menu open", { menuOpen: true }, true],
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
  const menu = true;

  it("an open menu takes every key; elsewhere Escape folds and the arrows step", () => {
    expect(rootKeyAction(shown({ menuOpen: menu }), "Escape")).toBe("menu");
    expect(rootKeyAction(shown({ menuOpen: menu }), "ArrowDown")).toBe("menu");
    expect(rootKeyAction(shown(), "Escape")).toBe("fold");
    expect(rootKeyAction(shown(), "ArrowDown")).toBe(1);
    expect(rootKeyAction(shown(), "ArrowUp")).toBe(-1);
    expect(rootKeyAction(shown(), "Tab")).toBeNull();
  });

  it.each<[string, Partial<LauncherState>, number, number, number, boolean]>([
    ["a long open fan, turned vertically", { open: true }, VISIBLE_ROWS + 1, 0, 40, true],
    ["a long open fan, turned as much sideways as vertically", { open: true }, VISIBLE_ROWS + 1, -40, 40, true],
    ["a long open fan, turned mostly sideways", { open: true }, VISIBLE_ROWS + 1, 41, 40, false],
    ["a fan that shows all its entries", { open: true }, VISIBLE_ROWS, 0, 40, false],
    ["a folded fan", { open: false }, VISIBLE_ROWS + 1, 0, 40, false],
    ["a menu over the fan", { open: true, menuOpen: true }, VISIBLE_ROWS + 1, 0, 40, false],
  ])("the wheel over %s", (_, change, count, dx, dy, scrolls) => {
    expect(wheelScrollsFan(shown({ ...change, entries: entries(count) }), dx, dy)).toBe(scrolls);
  });
});

describe("the actions", () => {
  const look = (opacity: number) => ({ opacity, fontSize: 14, orbSize: 56, reduceMotion: false });
  const autoHideOff = { ...LAUNCHER_DEFAULTS, autoHide: false };

  it.each<[string, Partial<LauncherState>, LauncherAction, Partial<LauncherState>]>([
    [
      "settings read at the start tuck the orb away when it hides itself",
      {},
      { type: "settingsRead", saved: { ...LAUNCHER_DEFAULTS, autoHide: true } },
      { hidden: true },
    ],
    [
      "settings read with auto-hide off show the orb",
      { hidden: true },
      { type: "settingsRead", saved: autoHideOff },
      { hidden: false },
    ],
    [
      "settings saved elsewhere with auto-hide off show the orb",
      { hidden: true },
      { type: "settingsChanged", saved: autoHideOff },
      { hidden: false },
    ],
    [
      "settings saved elsewhere leave a tucked orb tucked",
      { hidden: true },
      { type: "settingsChanged", saved: LAUNCHER_DEFAULTS },
      { hidden: true },
    ],
    ["the hide folds the fan", { open: true }, { type: "hide" }, { hidden: true, open: false }],
    [
      "a detail that opens shows the orb",
      { hidden: true },
      { type: "detail", open: true },
      { detailOpen: true, hidden: false },
    ],
    ["a detail that closes leaves the orb", {}, { type: "detail", open: false }, { detailOpen: false, hidden: false }],
    ["a drag folds the fan", { open: true }, { type: "dragStarted" }, { dragging: true, open: false }],
    [
      "a drag whose settings could not be read keeps the old ones",
      { dragging: true },
      { type: "dragEnded" },
      { dragging: false, saved: LAUNCHER_DEFAULTS },
    ],
    ["the welcome shows the orb", { hidden: true }, { type: "welcome", shown: true }, { welcome: true, hidden: false }],
    [
      "the welcome's end leaves the orb as it is",
      {},
      { type: "welcome", shown: false },
      { welcome: false, hidden: false },
    ],
  ])("%s", (_, change, action, expected) => {
    expect(launcherReducer(shown({ saved: LAUNCHER_DEFAULTS, ...change }), action)).toMatchObject(expected);
  });

  it("opening the fan keeps its kind unless another is asked for, shows the orb and clears the banner", () => {
    const tucked = shown({ hidden: true, mode: "note", error: "读取失败", ready: true });
    expect(run(tucked, { type: "openFan" })).toMatchObject({ mode: "note", open: true, ready: false, hidden: false, loading: true, error: "" });
    expect(run(tucked, { type: "openFan", mode: "analysis" }).mode).toBe("analysis");
    const loaded = run(tucked, { type: "openFan" }, { type: "entries", entries: entries(3) }, { type: "fanReady" });
    expect(loaded).toMatchObject({ loading: false, ready: true, entries: entries(3) });
    expect(run(tucked, { type: "openFan" }, { type: "entriesFailed", error: "无法读取" })).toMatchObject({ loading: false, error: "无法读取" });
  });

  it("opens one detail at a time", () => {
    const opening = run(shown(), { type: "opening", id: "p1" }, { type: "opening", id: "p2" });
    expect(opening.opening).toEqual({ id: "p1" });
    expect(run(opening, { type: "opened" }, { type: "opening", id: null }).opening).toEqual({ id: null });
  });

  it("shows a preview's appearance over the saved settings until its session ends or the settings change", () => {
    const saved = { ...LAUNCHER_DEFAULTS, opacity: 0.48 };
    const previewed = run(shown({ saved }), { type: "preview", preview: { sessionId: "s1", revision: 1, appearance: look(0.7) } });
    expect(shownSettings(previewed).opacity).toBe(0.7);
    const stale = { sessionId: "s1", revision: 1, appearance: look(0.2) };
    expect(run(previewed, { type: "preview", preview: stale })).toBe(previewed);
    const ended = run(previewed, { type: "preview", preview: { sessionId: "s1", revision: 2, appearance: null } });
    expect(shownSettings(ended).opacity).toBe(0.48);
    expect(ended.lastPreview?.revision).toBe(2);
    expect(shownSettings(run(previewed, { type: "settingsChanged", saved: { ...saved, opacity: 0.6 } })).opacity).toBe(0.6);
  });

  it("leaves the state itself alone when an action repeats what it holds, so nothing renders again", () => {
    const state = shown({ inside: true, keyboardUsed: true, menuOpen: true });
    for (const action of [
      { type: "pointer", inside: true },
      { type: "keyboard", used: true },
      { type: "menu", open: true },
      { type: "reveal" },
      { type: "closeFan" },
      { type: "opened" },
    ] as LauncherAction[])
      expect(launcherReducer(state, action), action.type).toBe(state);
  });
});
