// The pinned-screenshot window's page: the image fills the window, which
// moves with a drag on the image and zooms in steps.
import { useEffect, useRef, useState } from "react";
import { fadeOutThen, useMotionPreference } from "../../shared/motion/motion";
import { getCurrentWindow, logicalSize } from "../../shared/shell/window";
import { ScreenshotIcon, clamp, screenshotApi } from "./ScreenshotEditor";
import "./ScreenshotPin.css";
import { failureText } from "../../shared/shell/failureText";

const MIN_FACTOR = 0.3;
const MAX_FACTOR = 2.5;
const BUTTON_STEP = 1.15;
const WHEEL_STEP = 1.1;

// The factor and the window size, in logical units, of one zoom step.
export function zoomStep(factor: number, step: number, base: { width: number; height: number }) {
  const next = clamp(factor * step, MIN_FACTOR, MAX_FACTOR);
  return { factor: next, width: Math.max(180, base.width * next), height: Math.max(100, base.height * next) };
}

export default function ScreenshotPin() {
  useMotionPreference();
  const [image, setImage] = useState("");
  const [error, setError] = useState("");
  const [factor, setFactor] = useState(1);
  const base = useRef({ width: 480, height: 320 });
  const resizing = useRef(false);
  // The inner size the last zoom step asked for.
  const asked = useRef<{ width: number; height: number } | null>(null);
  const state = useRef({ factor });
  state.current.factor = factor;

  // The window manager may resize the pin too (a drag on its border, Alt
  // and the secondary button): the factor then follows the size the window
  // really has, so the label tells it and the next step starts from it.
  useEffect(() => {
    const onResize = () => {
      const own = asked.current;
      if (own && Math.abs(window.innerWidth - own.width) < 1 && Math.abs(window.innerHeight - own.height) < 1) return;
      const real = Math.min(window.innerWidth / base.current.width, window.innerHeight / base.current.height);
      if (!Number.isFinite(real) || real <= 0) return;
      state.current.factor = real;
      setFactor(real);
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  useEffect(() => {
    const id = new URLSearchParams(window.location.search).get("id") ?? "";
    screenshotApi
      .pinImage(id)
      .then(setImage)
      .catch((e: unknown) => setError(failureText(e)));
  }, []);

  const zoom = async (step: number) => {
    if (resizing.current) return;
    resizing.current = true;
    const next = zoomStep(state.current.factor, step, base.current);
    asked.current = { width: next.width, height: next.height };
    try {
      await getCurrentWindow().setSize(logicalSize(next.width, next.height));
      state.current.factor = next.factor;
      setFactor(next.factor);
    } catch (e) {
      setError(failureText(e));
    } finally {
      resizing.current = false;
    }
  };

  const close = () => fadeOutThen(() => getCurrentWindow().close()).catch((e: unknown) => setError(failureText(e)));

  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") void closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div
      className="screenshot-pin"
      aria-label="截图贴图"
      tabIndex={-1}
      onPointerDown={(event) => {
        if (event.button !== 0 || (event.target as Element).closest("button")) return;
        getCurrentWindow()
          .startDragging()
          .catch((e: unknown) => setError(failureText(e)));
      }}
      onWheel={(event) => {
        if (!event.ctrlKey && !event.metaKey) return;
        event.preventDefault();
        void zoom(event.deltaY < 0 ? WHEEL_STEP : 1 / WHEEL_STEP);
      }}
    >
      {image && (
        <img
          src={image}
          alt="截图贴图"
          draggable={false}
          onLoad={() => {
            base.current = { width: window.innerWidth / state.current.factor, height: window.innerHeight / state.current.factor };
          }}
        />
      )}
      <div className="screenshot-pin-controls">
        <button type="button" title="缩小" aria-label="缩小贴图" onClick={() => void zoom(1 / BUTTON_STEP)}>
          −
        </button>
        <span>{`${Math.round(factor * 100)}%`}</span>
        <button type="button" title="放大" aria-label="放大贴图" onClick={() => void zoom(BUTTON_STEP)}>
          +
        </button>
        <button type="button" title="关闭贴图 Esc" aria-label="关闭贴图" onClick={() => void close()}>
          <ScreenshotIcon name="close" />
        </button>
      </div>
      {error && (
        <div className="screenshot-pin-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
