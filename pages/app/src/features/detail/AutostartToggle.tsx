// The launch-at-login switch. Reads come back in any order: only the newest
// read may update the view, and a change makes every earlier read stale.
import { useCallback, useEffect, useRef, useState } from "react";
import { detailApi, type AutostartStatus } from "./api";
import { failureText } from "../../shared/shell/failureText";


export function AutostartToggle({ onBusy }: { onBusy(busy: boolean): void }) {
  const [status, setStatus] = useState<AutostartStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const mounted = useRef(true);
  const changing = useRef(false);
  const reads = useRef(0);
  const reportBusy = useRef(onBusy);
  reportBusy.current = onBusy;

  const read = useCallback(async () => {
    if (changing.current) return;
    const ticket = ++reads.current;
    const current = () => mounted.current && ticket === reads.current;
    try {
      const answer = await detailApi.autostartStatus();
      if (!answer) throw "启动状态暂不可用";
      if (!current()) return;
      setStatus(answer);
      setError("");
    } catch (failure) {
      if (current()) setError(failureText(failure));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void read();
    const onFocus = () => void read();
    window.addEventListener("focus", onFocus);
    return () => {
      mounted.current = false;
      reads.current += 1;
      window.removeEventListener("focus", onFocus);
      reportBusy.current(false);
    };
  }, [read]);

  const change = async (enabled: boolean) => {
    if (changing.current) return;
    changing.current = true;
    reads.current += 1;
    setBusy(true);
    reportBusy.current(true);
    setError("");
    try {
      const answer = await detailApi.autostartSet(enabled);
      if (mounted.current) setStatus(answer);
    } catch (failure) {
      // Show what is really there now, beside the failure.
      const actual = await detailApi.autostartStatus().catch(() => null);
      if (mounted.current) {
        if (actual) setStatus(actual);
        setError(failureText(failure));
      }
    } finally {
      changing.current = false;
      if (mounted.current) {
        setBusy(false);
        reportBusy.current(false);
      }
    }
  };

  return (
    <div className="vael-detail-preference">
      <label className="vael-detail-toggle">
        <input
          type="checkbox"
          role="switch"
          checked={status?.enabled ?? false}
          disabled={!status || busy}
          onChange={(event) => void change(event.target.checked)}
        />
        <span>开机启动</span>
        <small>登录电脑后自动打开Nimbrett待办</small>
      </label>
      <p className="vael-detail-autostart-status">
        {busy ? "正在更新启动设置…" : status?.message || "正在读取启动状态…"}
      </p>
      {status?.needsRepair && (
        <button type="button" disabled={busy} onClick={() => void change(true)}>
          修复启动项
        </button>
      )}
      {error && (
        <p role="alert">
          {error}
          {!status && (
            <button type="button" onClick={() => void read()}>
              重新读取
            </button>
          )}
        </p>
      )}
    </div>
  );
}
