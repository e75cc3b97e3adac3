// Keeps a menu, dialog, content or toast on screen while it leaves, so its
// exit animation can play.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { MOTION_DURATIONS, motionAllowed } from "./motion";

export type PresenceKind = "menu" | "dialog" | "content" | "toast";

interface PresenceProps {
  present: boolean;
  children?: ReactNode;
  kind?: PresenceKind;
  style?: CSSProperties;
}

export function Presence({ present, children, kind = "menu", style }: PresenceProps) {
  const [leaving, setLeaving] = useState(false);
  const [wasPresent, setWasPresent] = useState(present);
  const shown = useRef(children);
  if (present) shown.current = children;

  // Decided in the render that turns `present` off, so that with reduced
  // motion the content is gone in that same render.
  if (present !== wasPresent) {
    setWasPresent(present);
    setLeaving(!present && motionAllowed());
  }

  useEffect(() => {
    if (!leaving) return;
    const timer = setTimeout(() => setLeaving(false), MOTION_DURATIONS.exit);
    // A menu or dialog that closed because another surface opened goes at
    // once instead of fading over the new one.
    const onSurfaceOpened = () => setLeaving(false);
    const dropsOnSurface = kind === "menu" || kind === "dialog";
    if (dropsOnSurface) window.addEventListener("transient-surface-opened", onSurfaceOpened);
    return () => {
      clearTimeout(timer);
      if (dropsOnSurface) window.removeEventListener("transient-surface-opened", onSurfaceOpened);
    };
  }, [leaving, kind]);

  if (!present && !leaving) return null;
  return (
    <div
      className={`fesk-presence fesk-presence-${kind}`}
      data-phase={present ? "enter" : "exit"}
      inert={!present}
      aria-hidden={present ? undefined : true}
      style={style}
    >
      {shown.current}
    </div>
  );
}
