// The launcher window's page: the glass orb at the screen edge, the fan of
// recent items it swings out, their menus, the quick control panel and the
// welcome. The window lets the pointer through everywhere but over what the
// page draws: the page tells the window where that is.
import { useCallback, useEffect, useRef, type CSSProperties } from "react";
import { forNewWindow } from "../../shared/rich-text/keyHold";
import { LAUNCHER_DEFAULTS, type LauncherSettings } from "../../shared/launcher/settings";
import { useReducerNow } from "../../shared/hooks/useReducerNow";
import { useMotionPreference, useReducedMotion } from "../../shared/motion/motion";
import { Presence } from "../../shared/motion/Presence";
import { captureShortcutText, formatShortcut, useShortcutBindings } from "../../shared/shortcuts/shortcuts";
import { useSurfaceMaterial } from "../../shared/surface/useSurfaceMaterial";
import { launcherPageApi } from "./api";
import type { CreateKind } from "./ControlPanel";
import type { FanMode } from "./entries";
import { Fan, FanMeta } from "./Fan";
import { initialLauncher, isQuietLauncherAction, launcherReducer, shownSettings } from "./launcherState";
import { LauncherMenus } from "./LauncherMenus";
import { Orb } from "./Orb";
import { reportPresses } from "../../shared/rich-text/pressReport";
import { useFan } from "./useFan";
import { useInputRegions } from "./useInputRegions";
import { useLauncherInput } from "./useLauncherInput";
import { useLauncherCommands } from "./useLauncherCommands";
import { useAutoHide, useLauncherEvents } from "./useLauncherEvents";
import { useLauncherMenu } from "./useLauncherMenu";
import { WelcomeDialog } from "./WelcomeDialog";
import "./launcher.css";

interface LookFlags {
  open: boolean;
  hidden: boolean;
  panelOpen: boolean;
  reduced: boolean;
  scrolling: boolean;
}

// The root's classes and the sizes its style sheet reads.
function rootLook(settings: LauncherSettings, flags: LookFlags) {
  const { open, hidden, panelOpen, reduced, scrolling } = flags;
  const classes = ["vael-launcher", settings.side, open && "is-open", hidden && "is-hidden", panelOpen && "is-panel-open"];
  if (reduced) classes.push("reduced-motion");
  const style = {
    "--vael-opacity": String(settings.opacity),
    "--vael-font": `${settings.fontSize}px`,
    "--orb-size": `${settings.orbSize}px`,
    "--fan-duration": scrolling ? "0ms" : "300ms",
  } as CSSProperties;
  return { className: classes.filter(Boolean).join(" "), style };
}

export default function LauncherPage() {
  useMotionPreference();
  useSurfaceMaterial();
  const systemReduced = useReducedMotion();

  const [state, dispatch, read] = useReducerNow(
    launcherReducer,
    () => initialLauncher(LAUNCHER_DEFAULTS),
    isQuietLauncherAction,
  );
  const { open, hidden, welcome, mode, error } = state;
  const settings = shownSettings(state);
  const reduced = settings.reduceMotion || systemReduced;
  const bindings = useShortcutBindings();

  const root = useRef<HTMLDivElement>(null);
  const orb = useRef<HTMLButtonElement>(null);
  const store = { read, dispatch };
  const autoHide = useAutoHide(store);
  const fan = useFan({ ...store, state, orb, reduced, cancelHide: autoHide.cancelHide });
  const { scroll, nextFrame, closeFan, openFan } = fan;
  const { menu, setMenu, closeMenu, onMenuTab } = useLauncherMenu(root, dispatch);
  const input = useLauncherInput({ ...store, ...autoHide, scroll, closeFan, onMenuTab });

  const showWelcome = useCallback(() => {
    closeMenu();
    dispatch({ type: "welcome", shown: true });
  }, [closeMenu]);

  useLauncherEvents({ ...store, ...autoHide, openFan, closeMenu, showWelcome, resetScroll: scroll.reset });
  const refreshRegions = useInputRegions(root, read);
  useEffect(() => reportPresses(), []);

  const { openDetail, openControlPanel, openEntryMenu, startDrag, run } = useLauncherCommands({
    ...store,
    ...autoHide,
    ...{ orb, settings, setMenu, closeMenu, refreshRegions },
  });

  const closeMenuAndRefocus = () => {
    const anchor = menu?.anchor;
    closeMenu();
    nextFrame(() => anchor?.focus());
  };

  const createItem = async (kind: CreateKind) => {
    // The new window takes the keys typed after the click.
    await forNewWindow(() => (kind === "project" ? launcherPageApi.createProject() : launcherPageApi.createNote()));
    closeMenu();
    openFan(kind);
  };

  const onMode = (next: FanMode) => {
    if (next === mode && open) closeMenuAndRefocus();
    else {
      closeMenu();
      openFan(next);
    }
  };

  const side = settings.side;
  const panelOpen = menu !== null && menu.entry === null;
  const look = rootLook(settings, { open, hidden, panelOpen, reduced, scrolling: scroll.scrolling });

  return (
    <div
      ref={root}
      className={look.className}
      style={look.style}
      {...input.root}
    >
      {/* First, so that the orb, the fan and the menus stay above it. */}
      <Presence present={welcome} kind="dialog">
        {welcome ? (
          <WelcomeDialog
            captureShortcut={bindings[0]?.shortcut ? formatShortcut(bindings[0].shortcut) : null}
            onDone={() => dispatch({ type: "welcome", shown: false })}
          />
        ) : null}
      </Presence>
      <Orb
        {...{ orb, side, open, hidden, orbSize: settings.orbSize }}
        onReveal={() => dispatch({ type: "reveal" })}
        onOpen={() => openFan()}
        onToggle={fan.toggleFan}
        onDrag={() => void startDrag()}
        onPanel={openControlPanel}
      />
      <Fan
        {...{ entries: state.entries, side, open, panelOpen, orbSize: settings.orbSize, ready: state.ready }}
        opening={state.opening?.id ?? null}
        {...{ animating: fan.animating, scrolling: scroll.scrolling, position: scroll.position, menuOpen: menu !== null }}
        onWheel={input.onFanWheel}
        onActivate={(entry, element) => void openDetail(entry.kind, entry.id, element)}
        onMenu={openEntryMenu}
      />
      {open ? (
        <FanMeta
          {...{ mode, panelOpen, loading: state.loading, count: state.entries.length, firstRow: scroll.firstRow }}
          onStep={scroll.step}
          onSearch={(element) => void openDetail("search", undefined, element)}
        />
      ) : null}
      <LauncherMenus
        {...{ menu, side, mode, run, onMode, onCreate: createItem, captureShortcut: captureShortcutText(bindings) || null }}
        onDismiss={closeMenuAndRefocus}
        onDetail={(kind, id, element) => void openDetail(kind, id, element)}
      />
      {error ? (
        <div className="vael-launcher-error" role="alert" data-hit="true">
          <span className="vael-launcher-error-text">{error}</span>
          <button type="button" onClick={() => dispatch({ type: "error", text: "" })}>
            ×
          </button>
        </div>
      ) : null}
    </div>
  );
}
