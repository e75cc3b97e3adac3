// The capture section of the settings: three buttons that start a capture at
// once. Screen access needs no permission on this desktop, so there is no
// permission panel to show.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../shell/client";
import { failureText } from "../shell/failureText";

const MODES = [
  { mode: "region", label: "区域截屏" },
  { mode: "window", label: "窗口截屏" },
  { mode: "fullscreen", label: "当前屏幕" },
] as const;

export function ScreenshotSettings() {
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);
  const mounted = useRef(true);

  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const start = async (mode: (typeof MODES)[number]["mode"]) => {
    if (running.current) return;
    running.current = true;
    setStarting(true);
    setError("");
    try {
      await invoke("screenshot_start", { mode });
    } catch (e) {
      if (mounted.current) setError(failureText(e));
    } finally {
      running.current = false;
      if (mounted.current) setStarting(false);
    }
  };

  return (
    <section aria-label="截屏设置">
      <h2>截屏</h2>
      <div className="vael-actions">
        {MODES.map(({ mode, label }) => (
          <button key={mode} type="button" disabled={starting} onClick={() => void start(mode)}>
            {label}
          </button>
        ))}
      </div>
      {error && (
        <p className="vael-alert" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
