// The global shortcuts of the settings view: switch each on or off, record
// a new combination, or go back to the default. The list on screen changes
// only through `shortcuts-changed`; a call's own answer is not used.
import { useCallback, useEffect, useRef, useState } from "react";
import { formatShortcut, isMac, useShortcutBindings, type ShortcutBinding } from "../../shared/shortcuts/shortcuts";
import { detailApi } from "./api";
import { failureText } from "../../shared/shell/failureText";

// The recording ends just ahead of the native side's own 30 s time-out.
export const RECORDING_MS = 28_000;
const BARE_MODIFIERS = new Set(["Control", "Shift", "Alt", "Meta"]);
const RECORDABLE_CODE = /^(Key[A-Z]|Digit[0-9]|F[0-9]{1,2}|Space|Arrow(Up|Down|Left|Right)|Home|End|PageUp|PageDown)$/;

// A combination that another program has grabbed never reaches the page:
// the desktop hands the keyboard to that program while the keys are down,
// and the window loses the focus until they are let go.
export const GRAB_RETURN_MS = 2_000;
export const TAKEN_TEXT = "该组合键可能已被其他应用占用，请换一个组合。";


function defaultOf(binding: ShortcutBinding): [shortcut: string, enabled: boolean] {
  if (binding.action !== "capture") return ["", false];
  return [isMac() ? "Control+A" : "Control+Alt+A", true];
}

// "Control", "Alt", "Shift", "Super" as held, in that order.
function heldModifiers(event: KeyboardEvent): string[] {
  const held: [boolean, string][] = [
    [event.ctrlKey, "Control"],
    [event.altKey, "Alt"],
    [event.shiftKey, "Shift"],
    [event.metaKey, "Super"],
  ];
  return held.filter(([down]) => down).map(([, name]) => name);
}

export function ShortcutSection() {
  const bindings = useShortcutBindings();
  const [recording, setRecording] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  // Read by the handlers at once, ahead of the next render.
  const saving = useRef(false);
  const recorded = useRef<string | null>(null);

  const stopRecording = useCallback(async () => {
    recorded.current = null;
    setRecording(null);
    await detailApi.shortcutRecording(false);
  }, []);

  const save = useCallback(
    async (action: string, shortcut: string, enabled: boolean) => {
      if (saving.current) return;
      saving.current = true;
      setBusy(true);
      setMessage("");
      try {
        // The native side refuses changes while a recording runs.
        await stopRecording();
        await detailApi.setShortcut(action, shortcut, enabled);
      } catch (error) {
        setMessage(failureText(error));
      } finally {
        saving.current = false;
        setBusy(false);
      }
    },
    [stopRecording],
  );

  const startRecording = async (action: string) => {
    if (saving.current) return;
    try {
      if (recorded.current) await stopRecording();
      await detailApi.shortcutRecording(true);
      recorded.current = action;
      setRecording(action);
      setMessage("");
    } catch (error) {
      setMessage(failureText(error));
    }
  };

  useRecording(
    recording,
    (shortcut) => {
      const action = recorded.current;
      if (action) void save(action, shortcut, true);
    },
    () => void stopRecording().catch((error: unknown) => setMessage(failureText(error))),
    setMessage,
  );

  // Leaving the page must give the combinations back to the desktop.
  useEffect(
    () => () => {
      if (recorded.current) void detailApi.shortcutRecording(false).catch(() => {});
    },
    [],
  );

  return (
    <section className="vael-detail-shortcuts" aria-label="快捷键设置">
      <h3>快捷键</h3>
      {bindings.map((binding) => (
        <div className="vael-detail-shortcut" key={binding.action}>
          <label className="vael-detail-toggle">
            <input
              type="checkbox"
              aria-label={`启用${binding.label}快捷键`}
              checked={binding.enabled}
              disabled={busy || !binding.shortcut || recording !== null}
              onChange={(event) => void save(binding.action, binding.shortcut, event.target.checked)}
            />
            <span>{binding.label}</span>
          </label>
          <button
            type="button"
            aria-label={`设置${binding.label}快捷键`}
            disabled={busy}
            onClick={() => void startRecording(binding.action)}
          >
            {recording === binding.action ? "按下组合键…" : formatShortcut(binding.shortcut) || "未设置"}
          </button>
          <button
            type="button"
            aria-label={`恢复${binding.label}默认快捷键`}
            disabled={busy || recording !== null}
            onClick={() => void save(binding.action, ...defaultOf(binding))}
          >
            重置
          </button>
          {binding.error && <p role="alert">{binding.error}</p>}
        </div>
      ))}
      {recording !== null && <p role="status">Esc 取消</p>}
      {message && <p role="alert">{message}</p>}
    </section>
  );
}

// The keys while the recording of `recording` runs: a combination the
// desktop may take goes to `recorded`; Escape, the time-out and a focus loss
// stop the recording, and a focus that comes back after another program's
// grab says why nothing was recorded.
function useRecording(
  recording: string | null,
  recorded: (shortcut: string) => void,
  stop: () => void,
  setMessage: (text: string) => void,
) {
  const handlers = useRef({ recorded, stop, setMessage });
  handlers.current = { recorded, stop, setMessage };
  useEffect(() => {
    if (recording === null) return;
    const stop = () => handlers.current.stop();
    const setMessage = (text: string) => handlers.current.setMessage(text);
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.key === "Escape") return stop();
      if (event.isComposing || event.keyCode === 229 || BARE_MODIFIERS.has(event.key)) return;
      const modifiers = heldModifiers(event);
      if (modifiers.length === 0) return setMessage("请同时按住 Control、Alt、Shift 或 Command。");
      if (!RECORDABLE_CODE.test(event.code)) return setMessage("请选择字母、数字、方向键、空格或功能键。");
      handlers.current.recorded([...modifiers, event.code].join("+"));
    };
    // The modifiers the last key event saw held: a focus loss while some
    // are down is most likely another program's grab of the combination.
    let held = false;
    const onModifiers = (event: KeyboardEvent) => (held = heldModifiers(event).length > 0);
    let grabbed: number | null = null;
    const onBlur = () => {
      if (!held) return stop();
      grabbed = window.setTimeout(stop, GRAB_RETURN_MS);
    };
    const onFocus = () => {
      if (grabbed === null) return;
      window.clearTimeout(grabbed);
      grabbed = null;
      held = false;
      setMessage(TAKEN_TEXT);
    };
    const timer = window.setTimeout(stop, RECORDING_MS);
    window.addEventListener("keydown", onModifiers, true);
    window.addEventListener("keyup", onModifiers, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", onBlur);
    window.addEventListener("focus", onFocus);
    return () => {
      window.clearTimeout(timer);
      if (grabbed !== null) window.clearTimeout(grabbed);
      window.removeEventListener("keydown", onModifiers, true);
      window.removeEventListener("keyup", onModifiers, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("focus", onFocus);
    };
  }, [recording]);
}
