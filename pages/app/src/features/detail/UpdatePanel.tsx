// The update tab of the settings window: the self-update's status, live,
// with the buttons that check, download, cancel and install. The panel
// starts one command at a time; the install stays closed while this
// window's own settings are unsaved or being saved.
import { useCallback, useEffect, useRef, useState } from "react";
import { onNativeEvent, relayNativeEvent } from "../../shared/nativeEvents";
import { isInShell } from "../../shared/shell/client";
import { detailApi } from "./api";
import { subscriptionFailure } from "../../shared/nativeEvents";
import {
  acceptsStatus,
  downloadPercent,
  isBusyPhase,
  progressText,
  VERSION_NOTES,
  type UpdateStatus,
} from "./updatePanel";
import "./UpdatePanel.css";

export const UPDATE_STATE_EVENT = "app-update-state";

const failureText = (error: unknown) => String(error);

interface UpdatePanelProps {
  // The window's appearance and interaction settings have unsaved changes.
  settingsDirty: boolean;
  // The window is saving them, or changing the launch-at-login setting.
  settingsBusy: boolean;
  hidden?: boolean;
}

export function UpdatePanel({ settingsDirty, settingsBusy, hidden }: UpdatePanelProps) {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [error, setError] = useState("");
  const [running, setRunning] = useState(false);
  // Set in the same moment as the click, before React renders again.
  const runningNow = useRef(false);
  const lastRevision = useRef(-1);
  const mounted = useRef(false);

  const take = useCallback((next: UpdateStatus | null | undefined) => {
    if (!mounted.current || !acceptsStatus(lastRevision.current, next)) return;
    lastRevision.current = next.revision;
    setStatus(next);
  }, []);

  const reread = useCallback(async () => {
    try {
      const answer = await detailApi.updateStatus();
      if (!answer) throw "更新状态暂不可用";
      take(answer);
    } catch (failure) {
      if (mounted.current) setError(failureText(failure));
    }
  }, [take]);

  useEffect(() => {
    mounted.current = true;
    let alive = true;
    let stop: (() => void) | undefined;
    if (isInShell()) {
      stop = onNativeEvent<UpdateStatus>(UPDATE_STATE_EVENT, (payload) => {
        if (alive) take(payload);
      });
      void subscriptionFailure(UPDATE_STATE_EVENT).then((failure) => {
        if (!alive) return;
        if (failure === null) void reread();
        else setError(failureText(failure));
      });
    } else {
      void reread();
    }
    // A subscription that failed is tried again with the read.
    const onFocus = () => {
      if (isInShell()) relayNativeEvent(UPDATE_STATE_EVENT);
      void reread();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      alive = false;
      mounted.current = false;
      stop?.();
      window.removeEventListener("focus", onFocus);
    };
  }, [take, reread]);

  const run = async (command: () => Promise<unknown>) => {
    if (runningNow.current) return;
    runningNow.current = true;
    setRunning(true);
    setError("");
    try {
      await command();
    } catch (failure) {
      if (mounted.current) setError(failureText(failure));
    } finally {
      runningNow.current = false;
      if (mounted.current) setRunning(false);
      await reread();
    }
  };

  // Outside the one-command rule: it has to work while the download runs.
  const cancelDownload = () => {
    detailApi.updateCancelDownload().catch((failure: unknown) => {
      if (mounted.current) setError(failureText(failure));
    });
  };

  const phase = status?.phase;
  const busy = running || (phase !== undefined && isBusyPhase(phase));
  const downloading = phase === "downloading";
  const percent = status ? downloadPercent(status.downloaded, status.total) : null;
  const notes = status?.notes?.trim();

  return (
    <section className="vael-update" aria-label="版本与更新" hidden={hidden}>
      <div className="vael-update-head">
        <div>
          <h2>软件更新</h2>
          <p className="vael-update-version">当前版本 {status ? status.currentVersion : "读取中…"}</p>
        </div>
        <button type="button" disabled={!status || busy} onClick={() => void run(detailApi.updateCheck)}>
          {phase === "checking" ? "正在检查…" : "检查更新"}
        </button>
      </div>
      <p className="vael-update-hint">由你决定何时更新，待办、笔记和个人设置会保留。</p>
      {status?.lastChecked && <p className="vael-update-muted">上次检查：{status.lastChecked}</p>}
      {status?.message && (
        <p className="vael-update-message" role="status">
          {status.message}
        </p>
      )}
      {status?.version && (
        <div className="vael-update-release">
          <h3>新版本 {status.version}</h3>
          <p className="vael-update-notes">{notes || "此版本未提供更新说明。"}</p>
        </div>
      )}
      {status && downloading && (
        <div className="vael-update-progress">
          <progress max={100} value={percent ?? undefined} aria-label="新版下载进度" />
          <span>{progressText(status.downloaded, status.total)}</span>
        </div>
      )}
      <div className="vael-detail-actions">
        {phase === "available" && (
          <button type="button" disabled={busy} onClick={() => void run(detailApi.updateDownload)}>
            下载新版
          </button>
        )}
        {downloading && (
          <button type="button" onClick={cancelDownload}>
            取消下载
          </button>
        )}
        {phase === "ready" && (
          <button
            type="button"
            disabled={busy || settingsDirty || settingsBusy}
            onClick={() => void run(detailApi.updateInstall)}
          >
            重启并更新
          </button>
        )}
        {!status && (
          <button type="button" onClick={() => void reread()}>
            重新读取
          </button>
        )}
      </div>
      {phase === "ready" && (settingsBusy || settingsDirty) && (
        <p className="vael-update-muted">
          {settingsBusy ? "正在保存设置，完成后即可更新。" : "请先保存当前设置，再安装更新。"}
        </p>
      )}
      {error && (
        <p className="vael-update-error" role="alert">
          {error}
        </p>
      )}
      {status?.backupPath && <p className="vael-update-muted vael-update-path">升级前备份：{status.backupPath}</p>}
      <details className="vael-update-changes">
        <summary>本版更新说明</summary>
        <ul>
          {VERSION_NOTES.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      </details>
    </section>
  );
}
