// The fan of pills beside the orb, its transparent hit area and the counter
// line under it.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type MouseEvent } from "react";
import { KindIcon } from "../../shared/launcher/icons";
import type { LauncherSide } from "../../shared/launcher/settings";
import { counterText, type FanEntry, type FanMode } from "./entries";
import { fanHitRect, fanSlot, labelOpacity, orbCenterX, VISIBLE_ROWS } from "./geometry";

interface FanProps {
  entries: readonly FanEntry[];
  side: LauncherSide;
  orbSize: number;
  open: boolean;
  ready: boolean;
  animating: boolean;
  scrolling: boolean;
  position: number;
  menuOpen: boolean;
  panelOpen: boolean;
  opening: string | null;
  onWheel(event: WheelEvent): void;
  onActivate(entry: FanEntry, element: HTMLElement): void;
  onMenu(entry: FanEntry, event: MouseEvent<HTMLButtonElement>): void;
}

export function Fan(props: FanProps) {
  const { entries, side, orbSize, open, ready, position } = props;
  const fan = useRef<HTMLDivElement>(null);
  const onWheel = useRef(props.onWheel);
  onWheel.current = props.onWheel;

  // React's own wheel listeners are passive; this one must be able to keep
  // the page from scrolling.
  useEffect(() => {
    const element = fan.current!;
    const listener = (event: WheelEvent) => onWheel.current(event);
    element.addEventListener("wheel", listener, { passive: false });
    return () => element.removeEventListener("wheel", listener);
  }, []);

  // The pill under the pointer. The engine finds what lies under the pointer
  // only when the pointer moves, so while the fan scrolls under a resting
  // pointer :hover stays on a pill that has moved away; this follows every
  // drawn position instead.
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const [pointed, setPointed] = useState<string | null>(null);
  const findPointed = () => {
    const at = pointer.current;
    const pill = at ? document.elementFromPoint(at.x, at.y)?.closest<HTMLElement>(".vael-label.is-visible") : null;
    setPointed(pill?.dataset.entry ?? null);
  };
  useLayoutEffect(findPointed, [position, open, ready, props.panelOpen]);

  // The control panel is drawn over the fan's arc, and a backdrop blur in a
  // transparent window does not hide what lies beneath it: the pills fold
  // into the orb while the panel is open and swing out again after.
  const shown = open && ready && !props.panelOpen;
  const visible = Math.min(VISIBLE_ROWS, entries.length);
  const cx = orbCenterX(side, orbSize);
  const first = Math.max(0, Math.floor(position) - 1);
  const last = Math.min(entries.length - 1, Math.ceil(position) + VISIBLE_ROWS);
  const hitRect = fanHitRect(entries.length, side, orbSize);
  const hitActive = shown && !props.animating && !props.menuOpen && hitRect !== null;

  const pills = [];
  for (let index = first; index <= last; index += 1) {
    const entry = entries[index];
    const n = index - position;
    const slot = fanSlot(n, entries.length, side, orbSize);
    const interactive = shown && n >= -0.01 && n <= visible - 1 + 0.01;
    const style = {
      transformOrigin: `${slot.originX}px ${slot.originY}px`,
      transform: shown
        ? `translate(${slot.x}px, ${slot.y}px) rotate(${slot.rotation}deg) scale(1)`
        : `translate(${cx - slot.originX}px, 238px) rotate(0deg) scale(0.7)`,
      opacity: labelOpacity(n, entries.length, shown),
      "--entry-delay": `${open && !props.scrolling ? Math.max(0, n) * 16 : 0}ms`,
    } as CSSProperties;
    pills.push(
      <button
        key={entry.id}
        type="button"
        className={`vael-label${interactive ? " is-visible" : ""}${props.opening === entry.id ? " is-opening" : ""}${
          interactive && pointed === entry.id ? " is-pointed" : ""
        }`}
        data-entry={entry.id}
        style={style}
        title={entry.title}
        data-hit={interactive ? "true" : "false"}
        tabIndex={interactive ? 0 : -1}
        aria-hidden={interactive ? undefined : true}
        onClick={(event) => props.onActivate(entry, event.currentTarget)}
        onContextMenu={(event) => props.onMenu(entry, event)}
      >
        <KindIcon kind={entry.kind} className="vael-entry-icon" />
        <span className="vael-entry-title">{entry.title}</span>
        <span className="vael-entry-arrow">›</span>
      </button>,
    );
  }

  return (
    <div
      ref={fan}
      className={`vael-fan${props.scrolling ? " is-scrolling" : ""}${props.animating ? " is-animating" : ""}`}
      inert={props.panelOpen}
      aria-hidden={props.panelOpen ? true : undefined}
      onPointerMove={(event) => {
        pointer.current = { x: event.clientX, y: event.clientY };
        findPointed();
      }}
      onPointerLeave={() => {
        pointer.current = null;
        setPointed(null);
      }}
    >
      <div
        className="vael-fan-interaction"
        data-hit={hitActive ? "true" : "false"}
        style={{
          pointerEvents: hitActive ? "auto" : "none",
          ...(hitRect ? { left: hitRect.x, top: hitRect.y, width: hitRect.width, height: hitRect.height } : {}),
        }}
      />
      {pills}
    </div>
  );
}

interface FanMetaProps {
  mode: FanMode;
  loading: boolean;
  count: number;
  firstRow: number;
  panelOpen: boolean;
  onStep(direction: number): void;
  onSearch(element: HTMLElement): void;
}

export function FanMeta({ mode, loading, count, firstRow, panelOpen, onStep, onSearch }: FanMetaProps) {
  return (
    <div className="vael-fan-meta" data-hit={panelOpen ? "false" : "true"} inert={panelOpen}>
      <span className="vael-fan-count">{counterText(mode, loading, count, firstRow)}</span>
      {!loading && count > VISIBLE_ROWS ? (
        <>
          <button type="button" aria-label="上一项" disabled={firstRow <= 0} onClick={() => onStep(-1)}>
            ↑
          </button>
          <button
            type="button"
            aria-label="下一项"
            disabled={firstRow >= count - VISIBLE_ROWS}
            onClick={() => onStep(1)}
          >
            ↓
          </button>
        </>
      ) : null}
      {!loading && count === 0 ? (
        <button type="button" onClick={(event) => onSearch(event.currentTarget)}>
          查看全部
        </button>
      ) : null}
    </div>
  );
}
