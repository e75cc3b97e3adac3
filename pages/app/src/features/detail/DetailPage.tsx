// The floating detail window: a project with its tasks, a note, a project
// analysis (run here or saved), the search over everything, or the
// application settings. It follows the launcher's appearance, previews
// unsaved appearance changes in every other window, and refuses to close
// while the settings hold unsaved changes or are being saved.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { useReducerNow } from "../../shared/hooks/useReducerNow";
import { launcherApi } from "../../shared/launcher/launcherApi";
import { appearanceOf, interactionOf, type LauncherSettings } from "../../shared/launcher/settings";
import { useMotionPreference, usePanelSwitch, useReducedMotion } from "../../shared/motion/motion";
import { onNativeEvent, subscriptionFailure } from "../../shared/nativeEvents";
import { isInShell } from "../../shared/shell/client";
import { useSurfaceMaterial } from "../../shared/surface/useSurfaceMaterial";
import { detailApi } from "./api";
import { DetailBody, DetailHeader } from "./DetailBody";
import { detailReducer, INITIAL_DETAIL, isDirty } from "./detailState";
import { appliedAppearance, useFramePreview, usePreviewReceiver, usePreviewSender } from "./useAppearancePreview";
import { useDetailClose } from "./useDetailClose";
import { useDetailContent } from "./useDetailContent";
import "./detail.css";
import { failureText } from "../../shared/shell/failureText";

export default function DetailPage() {
  const [{ kind, id }] = useState(() => {
    const params = new URLSearchParams(window.location.search);
    return { kind: params.get("kind") ?? "project", id: params.get("id") ?? "" };
  });
  useMotionPreference();
  useSurfaceMaterial();
  const systemReduced = useReducedMotion();
  const isSettings = kind === "settings";

  // Native events, the preview and the close guard act between renders, on
  // the state `read` answers.
  const [state, dispatch, read] = useReducerNow(detailReducer, () => INITIAL_DETAIL);
  const [reloads, setReloads] = useState(0);
  const { working, saved, loaded, saving, autostartSaving, loading, analyzing, status } = state;
  const dirty = isDirty(state, kind);
  const mounted = useRef(true);
  const settingsEvents = useRef(0);
  const closing = useRef(false);
  const anySaving = useCallback(() => read().saving || read().autostartSaving, []);
  const isDirtyNow = useCallback(() => isDirty(read(), kind), [kind]);
  const setMessage = useCallback((message: string) => dispatch({ type: "set", patch: { message } }), []);

  const sender = usePreviewSender(
    () => (read().loaded && !closing.current ? appearanceOf(read().working) : null),
    setMessage,
  );
  useFramePreview(sender, isSettings && loaded && !closing.current ? working : null);
  const [preview, clearPreview] = usePreviewReceiver(!isSettings, setMessage);

  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  const runAnalysis = useDetailContent({ kind, id, loaded, reloads, dispatch, mounted, settingsEvents });

  useSettingsEvents((settings) => {
    settingsEvents.current += 1;
    clearPreview();
    dispatch({ type: "settingsChanged", settings, adopt: isSettings && !isDirtyNow() && !read().saving });
  }, setMessage);

  const save = useCallback(async () => {
    if (!isSettings || !isDirtyNow() || anySaving()) return;
    const copy = read().working;
    dispatch({ type: "saveStarted" });
    try {
      const stored = await launcherApi.settings();
      const answer = await launcherApi.saveSettings({ ...stored, ...interactionOf(copy) });
      if (mounted.current) dispatch({ type: "saved", settings: answer });
      sender.send(null);
    } catch (error) {
      if (mounted.current) setMessage(failureText(error));
    } finally {
      if (isInShell()) detailApi.cancelQuit();
      dispatch({ type: "set", patch: { saving: false } });
    }
  }, [isSettings, sender, anySaving, isDirtyNow, setMessage]);

  const closePage = useDetailClose({
    isSettings,
    dirty: isDirtyNow,
    saving: anySaving,
    closing,
    finishPreview: sender.finish,
    save,
    fail: setMessage,
  });

  // Button actions clear the error line first and show their own failure.
  const act = useCallback(
    async (action: () => Promise<unknown>) => {
      setMessage("");
      try {
        await action();
      } catch (error) {
        if (mounted.current) setMessage(failureText(error));
      }
    },
    [setMessage],
  );

  const appearance = isSettings && loaded ? appearanceOf(working) : appliedAppearance(saved, preview);
  const reduced = appearance.reduceMotion || systemReduced;
  const style = {
    "--vael-opacity": appearance.opacity,
    "--vael-font": `${appearance.fontSize}px`,
    "--orb-size": `${appearance.orbSize}px`,
  } as CSSProperties;
  const content = usePanelSwitch<HTMLDivElement>(`${kind}:${id}:${loading}:${analyzing}`);

  return (
    <main
      className={`vael-detail panel-face panel-glass${reduced ? " reduced-motion" : ""}`}
      style={style}
      onContextMenu={(event) => event.stopPropagation()}
    >
      <DetailHeader kind={kind} id={id} state={state} onClose={() => void closePage()} />

      <div className="vael-detail-content" ref={content}>
        <DetailBody
          kind={kind}
          state={state}
          dispatch={dispatch}
          dirty={dirty}
          setMessage={setMessage}
          act={act}
          reload={() => setReloads((count) => count + 1)}
          runAnalysis={() => void runAnalysis()}
          onAutostartBusy={(busy) => dispatch({ type: "set", patch: { autostartSaving: busy } })}
        />
      </div>

      {(status || dirty || isSettings) && (
        <DetailFooter
          status={dirty ? "正在预览 · 修改尚未保存" : status}
          saveButton={isSettings}
          saving={saving}
          canSave={loaded && !loading && dirty && !saving && !autostartSaving}
          onSave={() => void save()}
        />
      )}
    </main>
  );
}

// `launcher-settings-changed`, and a line when the page cannot follow it.
function useSettingsEvents(changed: (settings: LauncherSettings) => void, setMessage: (message: string) => void) {
  const latest = useRef(changed);
  latest.current = changed;
  useEffect(() => {
    if (!isInShell()) return;
    const stop = onNativeEvent<LauncherSettings>("launcher-settings-changed", (settings) => latest.current(settings));
    void subscriptionFailure("launcher-settings-changed").then((error) => {
      if (error !== null) setMessage(`外观同步失败：${error}`);
    });
    return stop;
  }, [setMessage]);
}

interface FooterProps {
  status: string;
  saveButton: boolean;
  saving: boolean;
  canSave: boolean;
  onSave(): void;
}

function DetailFooter({ status, saveButton, saving, canSave, onSave }: FooterProps) {
  return (
    <footer className="vael-detail-footer">
      <span className="vael-detail-footer-status">{status}</span>
      {saveButton && (
        <button type="button" className="vael-detail-save" disabled={!canSave} onClick={onSave}>
          {saving ? "保存中…" : "保存"}
        </button>
      )}
    </footer>
  );
}
