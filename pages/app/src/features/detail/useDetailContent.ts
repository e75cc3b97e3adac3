// What a detail window shows, read by kind: the stored settings first, then
// the component with its tasks and formats, the saved analysis, the search
// items or the storage status; a project or note refreshes every few
// seconds, on focus and when its tasks change elsewhere.
import { useCallback, useEffect, useRef, type Dispatch, type RefObject } from "react";
import { launcherApi } from "../../shared/launcher/launcherApi";
import { onNativeEvent } from "../../shared/nativeEvents";
import { isInShell } from "../../shared/shell/client";
import { analysisRecord, type AnalysisRecord } from "./analysis";
import { detailApi } from "./api";
import type { DetailAction, DetailKind } from "./detailState";
import { failureText } from "../../shared/shell/failureText";

const REFRESH_MS = 3000;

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

interface Options {
  kind: DetailKind;
  id: string;
  loaded: boolean;
  // Bumped to read everything again.
  reloads: number;
  dispatch: Dispatch<DetailAction>;
  mounted: RefObject<boolean>;
  // Settings events seen so far: a settings read that began before one is
  // older than what the event brought.
  settingsEvents: RefObject<number>;
}

export function useDetailContent({ kind, id, loaded, reloads, dispatch, mounted, settingsEvents }: Options) {
  const loadTicket = useRef(0);

  const runAnalysis = useCallback(async () => {
    if (!id) return dispatch({ type: "set", patch: { message: "缺少项目编号，请重新打开项目。" } });
    dispatch({ type: "analysisStarted" });
    try {
      const result = await analyze(id);
      if (mounted.current) dispatch({ type: "set", patch: { analysis: result } });
    } catch (error) {
      if (mounted.current) dispatch({ type: "set", patch: { message: failureText(error) } });
    } finally {
      if (mounted.current) dispatch({ type: "set", patch: { analyzing: false } });
    }
  }, [id, dispatch, mounted]);

  useEffect(() => {
    const ticket = ++loadTicket.current;
    const current = () => mounted.current && ticket === loadTicket.current;
    dispatch({ type: "loadStarted" });
    void (async () => {
      // Without the stored settings the window still shows its content, on
      // the defaults, and says why.
      let settingsFailure = "";
      const eventsAtRead = settingsEvents.current;
      try {
        const settings = await launcherApi.settings();
        if (current() && settingsEvents.current === eventsAtRead) dispatch({ type: "settingsRead", settings });
      } catch (error) {
        settingsFailure = failureText(error);
      }
      try {
        if (kind === "analysis") {
          const record = analysisRecord(await launcherApi.results(), id);
          if (current()) dispatch({ type: "set", patch: { analysis: record } });
        } else if (kind === "search") {
          const answer = await launcherApi.items();
          if (current()) dispatch({ type: "itemsRead", items: answer });
        } else if (kind === "settings") {
          const answer = await detailApi.storageStatus();
          if (current()) dispatch({ type: "set", patch: { storage: answer } });
        } else {
          const component = await detailApi.getComponent(id);
          const formats = (await detailApi.textFormats(id)) ?? {};
          const tasks = kind === "project" ? await detailApi.listTasks(id) : [];
          if (!current()) return;
          dispatch({ type: "componentRead", component, formats, tasks });
        }
        if (!current()) return;
        dispatch({ type: "set", patch: { loaded: true } });
        if (settingsFailure) dispatch({ type: "set", patch: { message: settingsFailure } });
        if (kind === "analyze") void runAnalysis();
      } catch (error) {
        if (current()) dispatch({ type: "set", patch: { message: failureText(error) } });
      } finally {
        if (current()) dispatch({ type: "set", patch: { loading: false } });
      }
    })();
  }, [kind, id, reloads, runAnalysis, dispatch, mounted, settingsEvents]);

  // Refresh of a project or note, never two at once.
  const refreshing = useRef(false);
  const refresh = useCallback(async () => {
    if (refreshing.current) return;
    refreshing.current = true;
    try {
      const component = await detailApi.getComponent(id);
      const tasks = kind === "project" ? await detailApi.listTasks(id) : [];
      const formats = (await detailApi.textFormats(id)) ?? {};
      if (!mounted.current) return;
      dispatch({ type: "componentRead", component, formats, tasks });
    } catch (error) {
      if (mounted.current) dispatch({ type: "set", patch: { message: `内容刷新失败：${failureText(error)}` } });
    } finally {
      refreshing.current = false;
    }
  }, [kind, id, dispatch, mounted]);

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

  return runAnalysis;
}
