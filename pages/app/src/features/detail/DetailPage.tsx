// The floating detail window: a project with its tasks, a note, a project
// analysis (run here or saved), the search over everything, or the
// application settings. It follows the launcher's appearance, previews
// unsaved appearance changes in every other window, and refuses to close
// while the settings hold unsaved changes or are being saved.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { usePanelDismiss } from "../../shared/hooks/usePanelDismiss";
import { OrbGlyph } from "../../shared/launcher/icons";
import { launcherApi } from "../../shared/launcher/launcherApi";
import { appearanceOf, interactionOf, LAUNCHER_DEFAULTS, type LauncherSettings } from "../../shared/launcher/settings";
import { fadeOutThen, useMotionPreference, usePanelSwitch, useReducedMotion } from "../../shared/motion/motion";
import { onNativeEvent, subscriptionFailure } from "../../shared/nativeEvents";
import type { ComponentRecord, StorageStatus, TaskRecord, TextFormats } from "../../shared/records";
import { RichTextView } from "../../shared/rich-text/RichTextView";
import { confirm } from "../../shared/shell/dialog";
import { isInShell } from "../../shared/shell/client";
import { getCurrentWindow } from "../../shared/shell/window";
import { useSurfaceMaterial } from "../../shared/surface/useSurfaceMaterial";
import { analysisRecord, type AnalysisRecord } from "./analysis";
import { detailApi } from "./api";
import { SettingsView } from "./SettingsView";
import { appliedAppearance, useFramePreview, usePreviewReceiver, usePreviewSender } from "./useAppearancePreview";
import { AnalysisView, NoteView, ProjectView, SearchView } from "./views";
import "./detail.css";

export type DetailKind = "project" | "note" | "analyze" | "analysis" | "search" | "settings" | string;

const REFRESH_MS = 3000;
const failureText = (error: unknown) => String(error);

// One analysis per project at a time, whichever window or click asks.
const runningAnalyses = new Map<string, Promise<AnalysisRecord>>();

function analyze(projectId: string): Promise<AnalysisRecord> {
  let run = runningAnalyses.get(projectId);
  if (!run) {
    run = launcherApi.analyze(projectId, new Date().getFullYear()).finally(() => runningAnalyses.delete(projectId));
    runningAnalyses.set(projectId, run);
  }
  return run;
}

const sameInteraction = (a: LauncherSettings, b: LauncherSettings) =>
  JSON.stringify(interactionOf(a)) === JSON.stringify(interactionOf(b));

function headerLabel(kind: DetailKind): string {
  if (kind === "note") return "笔记";
  if (kind === "project") return "项目";
  return "Nimbrett待办";
}

export default function DetailPage() {
  const [{ kind, id }] = useState(() => {
    const params = new URLSearchParams(window.location.search);
    return { kind: params.get("kind") ?? "project", id: params.get("id") ?? "" };
  });
  useMotionPreference();
  useSurfaceMaterial();
  const systemReduced = useReducedMotion();
  const isSettings = kind === "settings";

  const [saved, setSaved] = useState<LauncherSettings>(LAUNCHER_DEFAULTS);
  const [working, setWorking] = useState<LauncherSettings>(LAUNCHER_DEFAULTS);
  const [component, setComponent] = useState<ComponentRecord | null>(null);
  const [tasks, setTasks] = useState<TaskRecord[]>([]);
  const [formats, setFormats] = useState<TextFormats>({});
  const [items, setItems] = useState<ComponentRecord[]>([]);
  const [analysis, setAnalysis] = useState<AnalysisRecord | null>(null);
  const [storage, setStorage] = useState<StorageStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [reloads, setReloads] = useState(0);
  const [analyzing, setAnalyzing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState("");
  const [status, setStatus] = useState("");

  const dirty = loaded && isSettings && !sameInteraction(working, saved);
  // Read by native events and the close guard between renders.
  const live = useRef({ dirty, saving, loaded, working });
  live.current = { dirty, saving, loaded, working };
  const mounted = useRef(true);
  const settingsEvents = useRef(0);
  const closing = useRef(false);
  const savingNow = useRef(false);
  // The launch-at-login switch saves on its own; while it does, the window
  // counts as saving.
  const autostartBusy = useRef(false);
  const [autostartSaving, setAutostartSaving] = useState(false);
  const anySaving = () => savingNow.current || autostartBusy.current;
  const loadTicket = useRef(0);

  const sender = usePreviewSender(
    () => (live.current.loaded && !closing.current ? appearanceOf(live.current.working) : null),
    setMessage,
  );
  useFramePreview(sender, isSettings && loaded && !closing.current ? working : null);
  const [preview, clearPreview] = usePreviewReceiver(!isSettings, setMessage);

  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  const runAnalysis = useCallback(async () => {
    if (!id) return setMessage("缺少项目编号，请重新打开项目。");
    setAnalyzing(true);
    setMessage("");
    try {
      const result = await analyze(id);
      if (mounted.current) setAnalysis(result);
    } catch (error) {
      if (mounted.current) setMessage(failureText(error));
    } finally {
      if (mounted.current) setAnalyzing(false);
    }
  }, [id]);

  useEffect(() => {
    const ticket = ++loadTicket.current;
    const current = () => mounted.current && ticket === loadTicket.current;
    setLoading(true);
    setLoaded(false);
    setMessage("");
    void (async () => {
      // Without the stored settings the window still shows its content, on
      // the defaults, and says why.
      let settingsFailure = "";
      const eventsAtRead = settingsEvents.current;
      try {
        const settings = await launcherApi.settings();
        if (current() && settingsEvents.current === eventsAtRead) {
          setSaved(settings);
          setWorking(settings);
        }
      } catch (error) {
        settingsFailure = failureText(error);
      }
      try {
        if (kind === "analysis") {
          const record = analysisRecord(await launcherApi.results(), id);
          if (current()) setAnalysis(record);
        } else if (kind === "search") {
          const answer = await launcherApi.items();
          if (current()) setItems(Array.isArray(answer) ? answer : []);
        } else if (kind === "settings") {
          const answer = await detailApi.storageStatus();
          if (current()) setStorage(answer);
        } else {
          const record = await detailApi.getComponent(id);
          const textFormats = (await detailApi.textFormats(id)) ?? {};
          const taskList = kind === "project" ? await detailApi.listTasks(id) : [];
          if (!current()) return;
          setComponent(record);
          setFormats(textFormats);
          setTasks(Array.isArray(taskList) ? taskList : []);
        }
        if (!current()) return;
        setLoaded(true);
        if (settingsFailure) setMessage(settingsFailure);
        if (kind === "analyze") void runAnalysis();
      } catch (error) {
        if (current()) setMessage(failureText(error));
      } finally {
        if (current()) setLoading(false);
      }
    })();
  }, [kind, id, reloads, runAnalysis]);

  // Refresh of a project or note, never two at once.
  const refreshing = useRef(false);
  const refresh = useCallback(async () => {
    if (refreshing.current) return;
    refreshing.current = true;
    try {
      const record = await detailApi.getComponent(id);
      const taskList = kind === "project" ? await detailApi.listTasks(id) : [];
      const textFormats = (await detailApi.textFormats(id)) ?? {};
      if (!mounted.current) return;
      setComponent(record);
      setTasks(Array.isArray(taskList) ? taskList : []);
      setFormats(textFormats);
    } catch (error) {
      if (mounted.current) setMessage(`内容刷新失败：${failureText(error)}`);
    } finally {
      refreshing.current = false;
    }
  }, [kind, id]);

  const refreshes = loaded && (kind === "project" || kind === "note");
  useEffect(() => {
    if (!refreshes) return;
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") void refresh();
    }, REFRESH_MS);
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    const stopUpdates =
      kind === "project" && isInShell()
        ? onNativeEvent<{ componentId?: unknown } | null>("task-details-updated", (payload) => {
            if (payload?.componentId === id) void refresh();
          })
        : undefined;
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
      stopUpdates?.();
    };
  }, [refreshes, refresh, kind, id]);

  useEffect(() => {
    if (!isInShell()) return;
    const stop = onNativeEvent<LauncherSettings>("launcher-settings-changed", (settings) => {
      settingsEvents.current += 1;
      setSaved(settings);
      clearPreview();
      if (isSettings && !live.current.dirty && !live.current.saving) setWorking(settings);
    });
    void subscriptionFailure("launcher-settings-changed").then((error) => {
      if (error !== null) setMessage(`外观同步失败：${error}`);
    });
    return stop;
  }, [isSettings, clearPreview]);

  const save = useCallback(async () => {
    const { dirty: isDirty, loaded: isLoaded, working: copy } = live.current;
    if (!isSettings || !isLoaded || !isDirty || anySaving()) return;
    savingNow.current = true;
    setSaving(true);
    setMessage("");
    setStatus("");
    try {
      const stored = await launcherApi.settings();
      const answer = await launcherApi.saveSettings({ ...stored, ...interactionOf(copy) });
      if (mounted.current) {
        setSaved(answer);
        setWorking(answer);
        setStatus("已保存，重启后也会保留");
      }
      sender.send(null);
    } catch (error) {
      if (mounted.current) setMessage(failureText(error));
    } finally {
      if (isInShell()) detailApi.cancelQuit();
      savingNow.current = false;
      if (mounted.current) setSaving(false);
    }
  }, [isSettings, sender]);

  // The close guard: the only way this window closes inside the shell.
  useEffect(() => {
    if (!isInShell()) return;
    let stop: (() => void) | undefined;
    let gone = false;
    getCurrentWindow()
      .onCloseRequested(async (event) => {
        const { dirty: isDirty } = live.current;
        const isSaving = anySaving();
        if (!isSettings && !isDirty && !isSaving) return;
        event.preventDefault();
        if (closing.current) return;
        closing.current = true;
        try {
          if (isSaving) return detailApi.cancelQuit();
          if (isDirty) {
            const discard = await confirm("当前修改尚未保存。要放弃修改并关闭吗？", "保留修改", {
              okLabel: "放弃并关闭",
              cancelLabel: "继续编辑",
            });
            if (!discard) return detailApi.cancelQuit();
          }
          if (isSettings) sender.finish();
          await fadeOutThen(() => getCurrentWindow().destroy());
        } catch (error) {
          setMessage(`无法关闭详情：${failureText(error)}`);
          detailApi.cancelQuit();
        } finally {
          closing.current = false;
        }
      })
      .then(
        (unlisten) => (gone ? unlisten() : (stop = unlisten)),
        (error: unknown) => setMessage(`关闭保护未就绪：${failureText(error)}`),
      );
    return () => {
      gone = true;
      stop?.();
    };
  }, [isSettings, sender]);

  const closePage = useCallback(async () => {
    if (!isInShell()) return;
    try {
      if (isSettings) await getCurrentWindow().close();
      else await fadeOutThen(() => getCurrentWindow().close());
    } catch (error) {
      setMessage(`无法关闭详情：${failureText(error)}`);
    }
  }, [isSettings]);

  usePanelDismiss(() => {
    if (!closing.current && !anySaving()) return closePage();
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing || event.keyCode === 229) return;
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s" && isSettings) {
        event.preventDefault();
        void save();
        return;
      }
      if (event.key !== "Escape") return;
      if (!live.current.dirty && !anySaving()) void closePage();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isSettings, save, closePage]);

  // Button actions clear the error line first and show their own failure.
  const act = useCallback(async (action: () => Promise<unknown>) => {
    setMessage("");
    try {
      await action();
    } catch (error) {
      if (mounted.current) setMessage(failureText(error));
    }
  }, []);

  const appearance = isSettings && loaded ? appearanceOf(working) : appliedAppearance(saved, preview);
  const reduced = appearance.reduceMotion || systemReduced;
  const style = {
    "--vael-opacity": appearance.opacity,
    "--vael-font": `${appearance.fontSize}px`,
    "--orb-size": `${appearance.orbSize}px`,
  } as CSSProperties;
  const content = usePanelSwitch<HTMLDivElement>(`${kind}:${id}:${loading}:${analyzing}`);

  const titleDocument = formats[`${id}:title`];
  const title = isSettings
    ? "应用设置"
    : kind === "search"
      ? "搜索与全部内容"
      : kind === "analysis" || kind === "analyze"
        ? "项目分析"
        : component?.title || "详情";
  const showsComponentTitle = !isSettings && kind !== "search" && kind !== "analysis" && kind !== "analyze";

  return (
    <main
      className={`vael-detail panel-face panel-glass${reduced ? " reduced-motion" : ""}`}
      style={style}
      onContextMenu={(event) => event.stopPropagation()}
    >
      <header className="vael-detail-header" data-drag-region="">
        <span className="vael-detail-logo" data-drag-region="">
          <OrbGlyph width={22} height={22} />
        </span>
        <div className="vael-detail-heading" data-drag-region="">
          <small data-drag-region="">{headerLabel(kind)}</small>
          <h1 data-drag-region="">
            {showsComponentTitle && titleDocument ? <RichTextView document={titleDocument} text={title} /> : title}
          </h1>
        </div>
        <button type="button" className="panel-close vael-detail-close" aria-label="关闭详情" onClick={() => void closePage()}>
          <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
            <path d="M6 6l12 12M18 6L6 18" />
          </svg>
        </button>
      </header>

      <div className="vael-detail-content" ref={content}>
        {(loading || analyzing) && (
          <p className="vael-detail-status" role="status">
            <span className="vael-detail-spinner" aria-hidden="true" />
            {analyzing ? "正在整理这个项目…" : "正在读取…"}
          </p>
        )}
        {message && (
          <div className="vael-detail-alert" role="alert">
            <p>{message}</p>
            {!loading && !loaded && (
              <button type="button" onClick={() => setReloads((count) => count + 1)}>
                重新读取
              </button>
            )}
            {(kind === "analyze" || kind === "analysis") && (
              <button type="button" onClick={() => void act(() => launcherApi.management("ai-settings"))}>
                AI 模型设置
              </button>
            )}
            {kind === "analyze" && loaded && (
              <button type="button" disabled={loading || analyzing} onClick={() => void runAnalysis()}>
                重试
              </button>
            )}
          </div>
        )}
        {loaded && kind === "project" && component && (
          <ProjectView component={component} tasks={tasks} formats={formats} act={act} />
        )}
        {loaded && kind === "note" && component && <NoteView component={component} formats={formats} act={act} />}
        {(kind === "analysis" || kind === "analyze") && analysis && (
          <AnalysisView
            analysis={analysis}
            componentTitle={component?.title}
            canReanalyze={kind === "analyze"}
            busy={loading || analyzing}
            onReanalyze={() => void runAnalysis()}
            act={act}
          />
        )}
        {loaded && kind === "search" && (
          <SearchView
            items={items}
            act={act}
            reload={async () => setItems(await launcherApi.items())}
          />
        )}
        {isSettings && (
          // Nothing can be changed before the stored settings are read: they
          // would replace the change, and the window would not know it held one.
          <fieldset className="vael-detail-settings-fields" disabled={!loaded}>
            <SettingsView
              working={working}
              setWorking={(next) => {
                setWorking(next);
                setStatus("");
              }}
              dirty={dirty}
              saving={saving}
              loaded={loaded}
              storage={storage}
              setStorage={setStorage}
              setStatus={setStatus}
              setMessage={setMessage}
              act={act}
              onAutostartBusy={(busy) => {
                autostartBusy.current = busy;
                setAutostartSaving(busy);
              }}
            />
          </fieldset>
        )}
      </div>

      {(status || dirty || isSettings) && (
        <footer className="vael-detail-footer">
          <span className="vael-detail-footer-status">{dirty ? "正在预览 · 修改尚未保存" : status}</span>
          {isSettings && (
            <button
              type="button"
              className="vael-detail-save"
              disabled={!loaded || loading || !dirty || saving || autostartSaving}
              onClick={() => void save()}
            >
              {saving ? "保存中…" : "保存"}
            </button>
          )}
        </footer>
      )}
    </main>
  );
}
