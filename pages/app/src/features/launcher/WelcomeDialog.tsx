// The welcome of a fresh store: whether the orb stays on the desktop, three
// hints, and either a first note or later. Finishing stores that the welcome
// is done and applies the orb's visibility.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { OrbGlyph } from "../../shared/launcher/icons";
import { holdKeysForNewWindow } from "../../shared/rich-text/keyHold";
import { isInShell } from "../../shared/shell/client";
import { getCurrentWindow } from "../../shared/shell/window";
import { launcherPageApi } from "./api";
import { failureText } from "../../shared/shell/failureText";

const HINTS: readonly [lead: string, text: string][] = [
  ["点击悬浮球", "展开项目和笔记；拖到屏幕左右边缘收起。"],
  ["右键打开快捷面板", "日历、截屏、年度重点和设置都在这里。"],
  ["选中文字后点击 Aa 调整格式", "快捷键可在应用设置里自定义。"],
];

interface WelcomeDialogProps {
  // The capture shortcut as shown, or null when none is set.
  captureShortcut: string | null;
  onDone(): void;
}

export function WelcomeDialog({ captureShortcut, onDone }: WelcomeDialogProps) {
  const [showOrb, setShowOrb] = useState(true);
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState("");
  const dialog = useRef<HTMLDivElement>(null);
  const busyNow = useRef(false);

  useEffect(() => {
    if (isInShell()) getCurrentWindow().setFocus().catch((error: unknown) => setAlert(failureText(error)));
    dialog.current?.querySelector<HTMLButtonElement>("button")?.focus();
  }, []);

  const finish = async (firstNote: boolean) => {
    if (busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    setAlert("");
    try {
      if (firstNote) {
        const keys = holdKeysForNewWindow();
        keys.ask();
        try {
          await launcherPageApi.createNote();
        } catch (error) {
          keys.end(true);
          throw error;
        }
        // Keys typed for the note may still reach this page after it
        // answered, on a busy machine: an Enter or a space among them would
        // press 写第一张笔记 again. They go on to the note until none comes.
        keys.endWhenQuiet();
      }
      await launcherPageApi.setPreference("onboarding_complete", true);
      await launcherPageApi.setLauncherVisible(showOrb);
      onDone();
    } catch (error) {
      setAlert(failureText(error));
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      event.stopPropagation();
      void finish(false);
      return;
    }
    if (event.key !== "Tab") return;
    const buttons = [...dialog.current!.querySelectorAll<HTMLButtonElement>("button:not(:disabled)")];
    if (buttons.length === 0) return;
    const [first, last] = [buttons[0], buttons[buttons.length - 1]];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div className="vael-welcome-backdrop" data-hit="true">
      <div
        ref={dialog}
        className="vael-welcome"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vael-welcome-heading"
        onKeyDown={onKeyDown}
      >
        <OrbGlyph className="vael-welcome-glyph" />
        <h2 id="vael-welcome-heading">你好，Nimbrett待办</h2>
        <p className="vael-welcome-lead">让想法和正在做的事，留在桌面上。</p>
        <p className="vael-welcome-question">是否隐藏桌面的悬浮球？</p>
        <div className="vael-welcome-choice" role="group" aria-label="悬浮球首次显示设置">
          <button type="button" aria-pressed={showOrb} disabled={busy} onClick={() => setShowOrb(true)}>
            显示悬浮球
          </button>
          <button type="button" aria-pressed={!showOrb} disabled={busy} onClick={() => setShowOrb(false)}>
            隐藏悬浮球
          </button>
        </div>
        <ul className="vael-welcome-hints">
          {HINTS.map(([lead, text]) => (
            <li key={lead}>
              <strong>{lead}</strong>
              <span>{text}</span>
            </li>
          ))}
        </ul>
        {captureShortcut ? <p className="vael-welcome-shortcut">截屏快捷键：{captureShortcut}</p> : null}
        {alert ? (
          <p className="vael-welcome-alert" role="alert">
            {alert}
          </p>
        ) : null}
        <div className="vael-welcome-footer">
          <button type="button" disabled={busy} onClick={() => void finish(false)}>
            稍后体验
          </button>
          <button type="button" className="is-primary" disabled={busy} onClick={() => void finish(true)}>
            {busy ? "请稍候…" : "写第一张笔记"}
          </button>
        </div>
      </div>
    </div>
  );
}
