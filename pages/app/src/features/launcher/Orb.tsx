// The orb at the screen edge and the handle it leaves there when tucked
// away: a click opens the fan, a drag moves the orb along the edge, the
// context menu key or a right click opens the control panel.
import { type RefObject, useRef, useState } from "react";
import { OrbGlyph } from "../../shared/launcher/icons";
import type { LauncherSide } from "../../shared/launcher/settings";
import { orbCenterX } from "./geometry";

const DRAG_THRESHOLD = 5;

export interface OrbProps {
  orb: RefObject<HTMLButtonElement | null>;
  side: LauncherSide;
  orbSize: number;
  open: boolean;
  hidden: boolean;
  onReveal: () => void;
  onOpen: () => void;
  onToggle: () => void;
  onDrag: () => void;
  onPanel: (anchor: HTMLElement) => void;
}

export function Orb({ orb, side, orbSize, open, hidden, onReveal, onOpen, onToggle, onDrag, onPanel }: OrbProps) {
  // The pointer rests on the edge handle: it keeps the orb out, also once
  // the handle itself has faded.
  const [onHandle, setOnHandle] = useState(false);
  // Where the left button went down on the orb, until it comes up or the
  // press turns into a drag; pointer events read it between renders.
  const press = useRef<{ x: number; y: number } | null>(null);
  return (
    <>
      <button
        type="button"
        className="vael-edge-handle"
        aria-label="显示悬浮入口"
        data-hit={hidden || onHandle ? "true" : "false"}
        onPointerEnter={() => {
          setOnHandle(true);
          onReveal();
        }}
        onPointerLeave={(event) => {
          // The orb gliding out passes over a still pointer; only a pointer
          // that left the handle's box has left it.
          const box = event.currentTarget.getBoundingClientRect();
          const { clientX: x, clientY: y } = event;
          if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) setOnHandle(false);
        }}
        onClick={onOpen}
      />
      <button
        ref={orb}
        type="button"
        className="vael-orb"
        aria-label={open ? "收起悬浮菜单" : "展开悬浮菜单"}
        aria-expanded={open}
        title="点击展开 · 拖动贴边 · 右键快捷面板"
        data-hit={hidden ? "false" : "true"}
        style={{ left: orbCenterX(side, orbSize) - orbSize / 2 }}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          press.current = { x: event.screenX, y: event.screenY };
          event.currentTarget.setPointerCapture?.(event.pointerId);
        }}
        onPointerMove={(event) => {
          const start = press.current;
          if (!start || Math.hypot(event.screenX - start.x, event.screenY - start.y) < DRAG_THRESHOLD) return;
          press.current = null;
          onDrag();
        }}
        onPointerUp={(event) => {
          if (event.button !== 0) return;
          const pressed = press.current !== null;
          press.current = null;
          if (pressed) onToggle();
        }}
        onClick={(event) => {
          if (event.detail === 0) onToggle();
        }}
        onContextMenu={(event) => {
          event.preventDefault();
          onPanel(event.currentTarget);
        }}
        onKeyDown={(event) => {
          if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
            event.preventDefault();
            onPanel(event.currentTarget);
          }
        }}
      >
        <OrbGlyph />
      </button>
    </>
  );
}
