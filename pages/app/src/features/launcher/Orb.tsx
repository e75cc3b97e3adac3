// The orb at the screen edge and the handle it leaves there when tucked
// away: a click opens the fan, a drag moves the orb along the edge, the
// context menu key or a right click opens the control panel.
import { type RefObject, useState } from "react";
import { OrbGlyph } from "../../shared/launcher/icons";
import type { LauncherSide } from "../../shared/launcher/settings";
import { orbCenterX } from "./geometry";
import type { Live } from "./launcherState";

const DRAG_THRESHOLD = 5;

export interface OrbProps {
  orb: RefObject<HTMLButtonElement | null>;
  live: RefObject<Live>;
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

export function Orb({ orb, live, side, orbSize, open, hidden, onReveal, onOpen, onToggle, onDrag, onPanel }: OrbProps) {
  // The pointer rests on the edge handle: it keeps the orb out, also once
  // the handle itself has faded.
  const [onHandle, setOnHandle] = useState(false);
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
          live.current.press = { x: event.screenX, y: event.screenY, moved: false };
          event.currentTarget.setPointerCapture?.(event.pointerId);
        }}
        onPointerMove={(event) => {
          const press = live.current.press;
          if (!press || press.moved) return;
          if (Math.hypot(event.screenX - press.x, event.screenY - press.y) < DRAG_THRESHOLD) return;
          press.moved = true;
          onDrag();
        }}
        onPointerUp={(event) => {
          if (event.button !== 0) return;
          const press = live.current.press;
          live.current.press = null;
          if (press && !press.moved) onToggle();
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
