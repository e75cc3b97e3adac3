// The update tab of the settings window: the self-update's status, live,
// with the buttons that check, download, cancel and install. The panel
// starts one command at a time; the install stays closed while this
// window's own settings are unsaved or being saved.
import { useEffect, useState } from "react";
import { onNativeEvent, relayNativeEvent, subscriptionFailure } from "../../shared/nativeEvents";
import { isInShell } from "../../shared/shell/client";
import { detailApi } from "./api";
import { updateFeed } from "./updateFeed";
import { downloadPercent, isBusyPhase, progressText, VERSION_NOTES, type UpdateStatus } from "./updatePanel";
import "./UpdatePanel.css";

const UPDATE_STATE_EVENT = "app-update-state";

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
  const [feed] = useState(() => updateFeed(setStatus, setError, setRunning));

  useEffect(() => {
    feed.live(true);
    let alive = true;
    let stop: (() => void) | undefined;
    if (isInShell()) {
      stop = onNativeEvent<UpdateStatus>(UPDATE_STATE_EVENT, feed.take);
      void subscriptionFailure(UPDATE_STATE_EVENT).then((failure) => {
        if (alive) void (failure === null ? feed.reread() : feed.fail(failure));
      });
    } else {
      void feed.reread();
    }
    // A subscription that failed is tried again with the read.
    const onFocus = () => {
      if (isInShell()) relayNativeEvent(UPDATE_STATE_EVENT);
      void feed.reread();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      alive = false;
      feed.live(false);
      stop?.();
      window.removeEventListener("focus", onFocus);
    };
  }, [feed]);

  const phase = status?.phase;
  const busy = running || (phase !== undefined && isBusyPhase(phase));
  const downloading = phase === "downloading";
  const percent = status ? downloadPercent(status.downloaded, status.total) : null;
  const notes = status?.notes?.trim();
  // A failed command is also recorded as the status message: the alert
  // below says it, so the status line does not say it a second time.
  const message = status?.message && status.message !== error ? status.message : "";

  return (
    <section className="vael-update" aria-label="版本与更新" hidden={hidden}>
      <div className="vael-update-head">
        <div>
          <h2>软件更新</h2>
          <p className="vael-update-version">当前版本 {status ? status.currentVersion : "读取中…"}</p>
        </div>
        <button type="button" disabled={!status || busy} onClick={() => void feed.run(detailApi.updateCheck)}>
          {phase === "checking" ? "正在检查…" : "检查更新"}
        </button>
      </div>
      <p className="vael-update-hint">由你决定何时更新，待办、笔记和个人设置会保留。</p>
      {status?.lastChecked && <p className="vael-update-muted">上次检查：{status.lastChecked}</p>}
      {message && (
        <p className="vael-update-message" role="status">
          {message}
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
          <button type="button" disabled={busy} onClick={() => void feed.run(detailApi.updateDownload)}>
            下载新版
          </button>
        )}
        {downloading && (
          <button type="button" onClick={feed.cancelDownload}>
            取消下载
          </button>
        )}
        {phase === "ready" && (
          <button
            type="button"
            disabled={busy || settingsDirty || settingsBusy}
            onClick={() => void feed.run(detailApi.updateInstall)}
          >
            重启并更新
          </button>
        )}
        {!status && (
          <button type="button" onClick={() => void feed.reread()}>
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
