// The launcher window's page: the glass orb at the screen edge, the fan of
// recent items it swings out, their menus, the quick control panel and the
// welcome. The window lets the pointer through everywhere but over what the
// page draws: the page tells the window where that is.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
} from "react";
import { useTransientSurface } from "../../shared/hooks/useTransientSurface";
import { OrbGlyph } from "../../shared/launcher/icons";
import { launcherApi, type AppearancePreview } from "../../shared/launcher/launcherApi";
import { screenRectOf } from "../../shared/launcher/screenRect";
import { appearanceOf, LAUNCHER_DEFAULTS, type LauncherSettings } from "../../shared/launcher/settings";
import { listenNative, useMotionPreference, useReducedMotion } from "../../shared/motion/motion";
import { Presence } from "../../shared/motion/Presence";
import { isInShell } from "../../shared/shell/client";
import { captureShortcutText, formatShortcut, useShortcutBindings } from "../../shared/shortcuts/shortcuts";
import { getCurrentWindow } from "../../shared/shell/window";
import { useSurfaceMaterial } from "../../shared/surface/useSurfaceMaterial";
import { launcherPageApi } from "./api";
import { ControlPanel, EntryMenu, type CreateKind } from "./ControlPanel";
import { analysisEntries, recentEntries, type FanEntry, type FanMode } from "./entries";
import { Fan, FanMeta } from "./Fan";
import { hitRects } from "./hitRegions";
import { controlPanelPosition, entryMenuPosition, orbCenterX, VISIBLE_ROWS } from "./geometry";
import { useFanScroll } from "./useFanScroll";
import { WelcomeDialog } from "./WelcomeDialog";
import "./launcher.css";

// Longer than any movement of the page's elements (the fan's 380 ms and
// its entry delays): after a change the input region follows them for this
// long.
const MOTION_SETTLE_MS = 500;
const FAN_MOTION_MS = 380;
const DRAG_THRESHOLD = 5;

interface Menu {
  x: number;
  y: number;
  // None for the control panel.
  entry: FanEntry | null;
  anchor: HTMLElement;
}

type DetailKind = "search" | "calendar" | "settings";

const errorText = (error: unknown) => (typeof error === "string" ? error : String(error));

export default function LauncherPage() {
  useMotionPreference();
  useSurfaceMaterial();
  const systemReduced = useReducedMotion();

  const [saved, setSaved] = useState<LauncherSettings>(LAUNCHER_DEFAULTS);
  const [preview, setPreview] = useState<AppearancePreview | null>(null);
  const [mode, setMode] = useState<FanMode>("project");
  const [open, setOpen] = useState(false);
  const [ready, setReady] = useState(false);
  const [hidden, setHiddenState] = useState(true);
  // The pointer rests on the edge handle: it keeps the orb out, also once
  // the handle itself has faded.
  const [onHandle, setOnHandle] = useState(false);
  const [entries, setEntries] = useState<readonly FanEntry[]>([]);
  const [welcome, setWelcome] = useState(false);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const [animating, setAnimating] = useState(false);
  const [opening, setOpening] = useState<string | null>(null);
  const [menu, setMenu] = useTransientSurface<Menu>();

  const settings = preview?.appearance ? { ...saved, ...appearanceOf(preview.appearance) } : saved;
  const reduced = settings.reduceMotion || systemReduced;
  const scroll = useFanScroll(entries.length, reduced);
  const bindings = useShortcutBindings();
  const panelShortcut = captureShortcutText(bindings) || null;
  const welcomeShortcut = bindings[0]?.shortcut ? formatShortcut(bindings[0].shortcut) : null;

  const root = useRef<HTMLDivElement>(null);
  const orb = useRef<HTMLButtonElement>(null);
  // What timers and native events must see as it is now, not as it was when
  // they were set up.
  const live = useRef({
    saved,
    welcome,
    menu,
    mode,
    open,
    hidden,
    detailOpen: false,
    dragging: false,
    inside: false,
    keyboardUsed: false,
    openingDetail: false,
    // Sends the input region again, as it is now.
    refreshRegions: () => {},
    hideTimer: 0,
    generation: 0,
    // The last preview accepted, with or without an appearance.
    lastPreview: null as AppearancePreview | null,
    press: null as { x: number; y: number; moved: boolean } | null,
  });
  useLayoutEffect(() => {
    Object.assign(live.current, { saved, welcome, menu, mode, open });
  });

  const setHidden = useCallback((value: boolean) => {
    live.current.hidden = value;
    setHiddenState(value);
  }, []);

  // Animation frames the page asked for, released when it goes.
  const frames = useRef(new Set<number>());
  const nextFrame = useCallback((action: () => void) => {
    const id = requestAnimationFrame(() => {
      frames.current.delete(id);
      action();
    });
    frames.current.add(id);
  }, []);

  const cancelHide = useCallback(() => {
    clearTimeout(live.current.hideTimer);
    live.current.hideTimer = 0;
  }, []);

  const closeFan = useCallback(() => {
    live.current.open = false;
    setOpen(false);
  }, []);

  // An orb already tucked away has nothing left to hide: the pointer polling
  // outside it would otherwise keep restarting the timer.
  const scheduleHide = useCallback(() => {
    const state = live.current;
    if (state.hidden || state.welcome || state.hideTimer !== 0 || !state.saved.autoHide) return;
    if (state.detailOpen || state.dragging || state.menu || (state.keyboardUsed && document.hasFocus())) return;
    state.hideTimer = window.setTimeout(() => {
      state.hideTimer = 0;
      if (state.welcome || state.inside || state.detailOpen || state.dragging || state.menu) return;
      closeFan();
      setHidden(true);
    }, state.saved.hideDelay);
  }, [closeFan]);

  const closeMenu = useCallback(() => setMenu(null), [setMenu]);

  const load = useCallback(
    async (loadMode: FanMode) => {
      const generation = ++live.current.generation;
      const newest = () => generation === live.current.generation;
      setLoading(true);
      setError("");
      try {
        const loaded =
          loadMode === "analysis"
            ? await Promise.all([launcherApi.results(), launcherApi.items()]).then(([results, records]) =>
                analysisEntries(results, records),
              )
            : recentEntries(await launcherApi.items(), loadMode);
        if (!newest()) return;
        setEntries(loaded);
        scroll.reset();
        // The pills fly out from a laid-out start.
        nextFrame(() => nextFrame(() => newest() && setReady(true)));
      } catch (failure) {
        if (newest()) setError(errorText(failure));
      } finally {
        if (newest()) setLoading(false);
      }
    },
    [nextFrame, scroll.reset],
  );

  const openFan = useCallback(
    (nextMode: FanMode = live.current.mode) => {
      live.current.mode = nextMode;
      live.current.open = true;
      setMode(nextMode);
      setReady(false);
      scroll.reset();
      setHidden(false);
      setOpen(true);
      cancelHide();
      void load(nextMode);
      nextFrame(() => orb.current?.focus());
    },
    [cancelHide, load, nextFrame, scroll.reset],
  );

  const toggleFan = () => (live.current.open ? closeFan() : openFan());

  const showWelcome = useCallback(() => {
    closeMenu();
    setHidden(false);
    live.current.welcome = true;
    setWelcome(true);
  }, [closeMenu]);

  const focusWindow = () => {
    if (isInShell()) getCurrentWindow().setFocus().catch((failure: unknown) => setError(errorText(failure)));
  };

  // Page start: settings, events, the hit test, then the welcome.
  useEffect(() => {
    let alive = true;
    launcherApi.settings().then(
      (answer) => {
        if (!alive) return;
        live.current.saved = answer;
        setSaved(answer);
        setHidden(answer.autoHide);
        if (new URLSearchParams(window.location.search).get("expanded") === "1") openFan();
      },
      (failure: unknown) => alive && setError(errorText(failure)),
    );
    const stops = [listenNative("welcome-reopen", showWelcome)];
    if (isInShell()) {
      stops.push(
        listenNative<{ open?: boolean }>("floating-detail-state", (payload) => {
          live.current.detailOpen = payload?.open === true;
          if (live.current.detailOpen) {
            cancelHide();
            setHidden(false);
          } else {
            scheduleHide();
          }
        }),
        listenNative<LauncherSettings>("launcher-settings-changed", (next) => {
          live.current.saved = next;
          setSaved(next);
          setPreview(null);
          if (!next.autoHide) setHidden(false);
        }),
        listenNative<AppearancePreview>("launcher-appearance-preview", (payload) => {
          const last = live.current.lastPreview;
          const sameSession = last !== null && last.sessionId === payload?.sessionId;
          if (sameSession && !(payload.revision > last.revision)) return;
          if (!payload?.appearance && !sameSession) return;
          live.current.lastPreview = payload;
          setPreview(payload.appearance ? payload : null);
        }),
        listenNative<{ expanded?: boolean }>("launcher-reveal", (payload) => {
          closeMenu();
          if (payload?.expanded) {
            openFan();
            return;
          }
          closeFan();
          setHidden(false);
          cancelHide();
          scheduleHide();
        }),
        listenNative("launcher-hidden", () => {
          closeMenu();
          closeFan();
          setHidden(true);
          scroll.reset();
          cancelHide();
        }),
      );
    }
    launcherPageApi.preferences().then(
      (preferences) => alive && !preferences.onboardingComplete && showWelcome(),
      // The welcome waits for the next start or for a reopen.
      () => {},
    );
    return () => {
      alive = false;
      for (const stop of stops) stop();
      for (const id of frames.current) cancelAnimationFrame(id);
      cancelHide();
    };
    // Set up once; everything it calls reads the live state.
  }, []);

  // The window takes the pointer only over the elements that do: their
  // rectangles are the window's input region, sent whenever the page
  // changes and on every frame while anything may still move, so that a
  // press always finds the region as the page shows it. Nothing runs while
  // the page stands still.
  useEffect(() => {
    if (!isInShell()) return;
    const window = getCurrentWindow();
    let sent = "";
    let frame = 0;
    let movingUntil = 0;
    const measure = () => {
      frame = 0;
      const element = root.current;
      if (!element) return;
      if (!live.current.dragging) {
        const rects = hitRects(element);
        const key = JSON.stringify(rects);
        if (key !== sent) {
          sent = key;
          window.setInputRegion(rects).catch(() => (sent = ""));
        }
      }
      if (performance.now() < movingUntil) frame = requestAnimationFrame(measure);
    };
    const wake = () => {
      movingUntil = performance.now() + MOTION_SETTLE_MS;
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    live.current.refreshRegions = () => {
      sent = "";
      wake();
    };
    const changes = new MutationObserver(wake);
    const element = root.current;
    const moves = ["transitionrun", "transitionend", "animationstart", "animationend"];
    if (element) {
      changes.observe(element, { subtree: true, childList: true, attributes: true });
      for (const type of moves) element.addEventListener(type, wake);
    }
    measure();
    wake();
    return () => {
      cancelAnimationFrame(frame);
      changes.disconnect();
      if (element) for (const type of moves) element.removeEventListener(type, wake);
      live.current.refreshRegions = () => {};
    };
  }, []);

  // The opening and closing movement keeps the fan from taking the pointer.
  useEffect(() => {
    if (reduced) {
      setAnimating(false);
      return;
    }
    setAnimating(true);
    const timer = setTimeout(() => setAnimating(false), FAN_MOTION_MS);
    return () => clearTimeout(timer);
  }, [open, ready, reduced]);

  // A menu takes the focus when it opens; losing the window closes it.
  useEffect(() => {
    if (!menu) return;
    const frame = requestAnimationFrame(() => {
      const surface = root.current?.querySelector(".vael-context, .vael-controls");
      const target =
        surface?.querySelector<HTMLElement>('[data-initial-focus="true"]') ?? surface?.querySelector("button");
      target?.focus();
    });
    const onBlur = () => {
      live.current.keyboardUsed = false;
      closeMenu();
    };
    window.addEventListener("blur", onBlur);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("blur", onBlur);
    };
  }, [menu, closeMenu]);

  const closeMenuAndRefocus = () => {
    const anchor = live.current.menu?.anchor;
    closeMenu();
    nextFrame(() => anchor?.focus());
  };

  const run = (command: () => Promise<unknown>) => {
    closeMenu();
    command().catch((failure: unknown) => setError(errorText(failure)));
  };

  const openDetail = async (kind: string, id: string | undefined, element: HTMLElement | null) => {
    if (live.current.openingDetail) return;
    live.current.openingDetail = true;
    setOpening(id ?? null);
    cancelHide();
    closeMenu();
    try {
      await launcherApi.detail(kind, id, await screenRectOf(element ?? orb.current));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      live.current.openingDetail = false;
      setOpening(null);
    }
  };

  const openControlPanel = (anchor: HTMLElement) => {
    cancelHide();
    setHidden(false);
    setMenu({ ...controlPanelPosition(settings.side, settings.orbSize), entry: null, anchor });
    focusWindow();
  };

  const openEntryMenu = (entry: FanEntry, event: MouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    cancelHide();
    setHidden(false);
    setMenu({ ...entryMenuPosition(event.clientX, event.clientY, entry.kind), entry, anchor: event.currentTarget });
    focusWindow();
  };

  const startDrag = async () => {
    const state = live.current;
    state.dragging = true;
    cancelHide();
    closeFan();
    closeMenu();
    if (isInShell()) {
      try {
        const window = getCurrentWindow();
        await window.setIgnoreCursorEvents(false);
        await window.startDragging();
        await launcherPageApi.finishDrag();
        const next = await launcherApi.settings();
        state.saved = next;
        setSaved(next);
      } catch (failure) {
        setError(errorText(failure));
      }
    }
    state.dragging = false;
    state.refreshRegions();
    scheduleHide();
  };

  const onRootKeyDown = (event: KeyboardEvent) => {
    const state = live.current;
    state.keyboardUsed = true;
    cancelHide();
    if (state.menu) {
      if (event.key !== "Tab") return;
      const surface = root.current?.querySelector(".vael-context, .vael-controls");
      const buttons = [...(surface?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])];
      if (buttons.length === 0) return;
      const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
      const last = buttons.length - 1;
      const wrapTo = event.shiftKey ? (at <= 0 ? last : null) : at === last || at < 0 ? 0 : null;
      if (wrapTo !== null) {
        event.preventDefault();
        buttons[wrapTo].focus();
      }
      return;
    }
    if (event.key === "Escape") closeFan();
    else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      scroll.step(event.key === "ArrowDown" ? 1 : -1);
    }
  };

  const onFanWheel = (event: WheelEvent) => {
    const state = live.current;
    if (!state.open || state.menu || entries.length <= VISIBLE_ROWS) return;
    if (Math.abs(event.deltaX) > Math.abs(event.deltaY)) return;
    event.preventDefault();
    cancelHide();
    scroll.wheel(event.deltaY, event.deltaMode);
  };

  const createItem = async (kind: CreateKind) => {
    await (kind === "project" ? launcherPageApi.createProject() : launcherPageApi.createNote());
    closeMenu();
    openFan(kind);
  };

  const side = settings.side;
  const panelOpen = menu !== null && menu.entry === null;
  const rootClass = [
    "vael-launcher",
    side,
    open && "is-open",
    hidden && "is-hidden",
    panelOpen && "is-panel-open",
    reduced && "reduced-motion",
  ]
    .filter(Boolean)
    .join(" ");
  const rootStyle = {
    "--vael-opacity": String(settings.opacity),
    "--vael-font": `${settings.fontSize}px`,
    "--orb-size": `${settings.orbSize}px`,
    "--fan-duration": scroll.scrolling ? "0ms" : "300ms",
  } as CSSProperties;

  return (
    <div
      ref={root}
      className={rootClass}
      style={rootStyle}
      onPointerEnter={() => {
        live.current.inside = true;
        cancelHide();
      }}
      onPointerLeave={() => {
        live.current.inside = false;
        scheduleHide();
      }}
      onPointerDown={() => (live.current.keyboardUsed = false)}
      onKeyDown={onRootKeyDown}
    >
      {/* First, so that the orb, the fan and the menus stay above it. */}
      <Presence present={welcome} kind="dialog">
        {welcome ? (
          <WelcomeDialog
            captureShortcut={welcomeShortcut}
            onDone={() => {
              live.current.welcome = false;
              setWelcome(false);
            }}
          />
        ) : null}
      </Presence>
      <button
        type="button"
        className="vael-edge-handle"
        aria-label="显示悬浮入口"
        data-hit={hidden || onHandle ? "true" : "false"}
        onPointerEnter={() => {
          setOnHandle(true);
          setHidden(false);
        }}
        onPointerLeave={(event) => {
          // The orb gliding out passes over a still pointer; only a pointer
          // that left the handle's box has left it.
          const box = event.currentTarget.getBoundingClientRect();
          const { clientX: x, clientY: y } = event;
          if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) setOnHandle(false);
        }}
        onClick={() => openFan()}
      />
      <button
        ref={orb}
        type="button"
        className="vael-orb"
        aria-label={open ? "收起悬浮菜单" : "展开悬浮菜单"}
        aria-expanded={open}
        title="点击展开 · 拖动贴边 · 右键快捷面板"
        data-hit={hidden ? "false" : "true"}
        style={{ left: orbCenterX(side, settings.orbSize) - settings.orbSize / 2 }}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          live.current.press = { x: event.screenX, y: event.screenY, moved: false };
          event.currentTarget.setPointerCapture?.(event.pointerId);
        }}
        onPointerMove={(event) => {
          const press = live.current.press;
          if (!press || press.moved) return;
          if (Math.hypot(event.screenX - press.x, event.screenY - press.y) < DRAG_THRESHOLD) return;
          press.moved = true;
          void startDrag();
        }}
        onPointerUp={(event) => {
          if (event.button !== 0) return;
          const press = live.current.press;
          live.current.press = null;
          if (press && !press.moved) toggleFan();
        }}
        onClick={(event) => {
          if (event.detail === 0) toggleFan();
        }}
        onContextMenu={(event) => {
          event.preventDefault();
          openControlPanel(event.currentTarget);
        }}
        onKeyDown={(event) => {
          if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
            event.preventDefault();
            openControlPanel(event.currentTarget);
          }
        }}
      >
        <OrbGlyph />
      </button>
      <Fan
        entries={entries}
        side={side}
        orbSize={settings.orbSize}
        open={open}
        ready={ready}
        animating={animating}
        scrolling={scroll.scrolling}
        position={scroll.position}
        menuOpen={menu !== null}
        panelOpen={panelOpen}
        opening={opening}
        onWheel={onFanWheel}
        onActivate={(entry, element) => void openDetail(entry.kind, entry.id, element)}
        onMenu={openEntryMenu}
      />
      {open ? (
        <FanMeta
          mode={mode}
          loading={loading}
          count={entries.length}
          firstRow={scroll.firstRow}
          panelOpen={panelOpen}
          onStep={scroll.step}
          onSearch={(element) => void openDetail("search", undefined, element)}
        />
      ) : null}
      {menu ? (
        <button
          type="button"
          className="vael-menu-dismiss"
          aria-label="关闭右键菜单"
          data-hit="true"
          onClick={closeMenuAndRefocus}
        />
      ) : null}
      <Presence present={menu !== null && menu.entry !== null}>
        {menu?.entry ? (
          <EntryMenu
            x={menu.x}
            y={menu.y}
            title={menu.entry.title}
            isProject={menu.entry.kind === "project"}
            onDetail={() => void openDetail(menu.entry!.kind, menu.entry!.id, menu.anchor)}
            onAnalyze={() => void openDetail("analyze", menu.entry!.id, menu.anchor)}
          />
        ) : null}
      </Presence>
      <Presence present={panelOpen}>
        {menu && panelOpen ? (
          <ControlPanel
            side={side}
            x={menu.x}
            mode={mode}
            captureShortcut={panelShortcut}
            onMode={(next) => {
              if (next === mode && open) closeMenuAndRefocus();
              else {
                closeMenu();
                openFan(next);
              }
            }}
            onCreate={createItem}
            onDetail={(kind: DetailKind) => void openDetail(kind, undefined, menu.anchor)}
            onCapture={() => run(launcherPageApi.capture)}
            onSection={(section) => run(() => launcherApi.management(section))}
            onToggleLauncher={() => run(launcherPageApi.toggleLauncher)}
            onToggleComponents={() => run(launcherPageApi.toggleComponents)}
            onQuit={() => run(launcherPageApi.quit)}
          />
        ) : null}
      </Presence>
      {error ? (
        <div className="vael-launcher-error" role="alert" data-hit="true">
          <span className="vael-launcher-error-text">{error}</span>
          <button type="button" onClick={() => setError("")}>
            ×
          </button>
        </div>
      ) : null}
    </div>
  );
}
