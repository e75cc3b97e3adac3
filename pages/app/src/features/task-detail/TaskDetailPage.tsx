// The task detail window: one task of a project, its description and notes
// edited with an explicit save. Unsaved edits are never dropped silently:
// closing, switching to another task and the application's exit all ask
// first.
import { useEffect, useRef, type KeyboardEvent, type RefObject } from "react";
import { usePanelDismiss } from "../../shared/hooks/usePanelDismiss";
import { fadeOutThen, useMotionPreference, usePanelSwitch } from "../../shared/motion/motion";
import { Presence } from "../../shared/motion/Presence";
import { nativeSubscription, onNativeEvent } from "../../shared/nativeEvents";
import { isInShell } from "../../shared/shell/client";
import { getCurrentWindow } from "../../shared/shell/window";
import { useSurfaceMaterial } from "../../shared/surface/useSurfaceMaterial";
import { ScreenshotAttachments } from "../../shared/screenshot-attachments/ScreenshotAttachments";
import { taskDetailApi } from "./api";
import { type TaskDetail, useTaskDetail } from "./taskDetail";
import { dialogText, isDirty, TEXT_LIMIT, type DialogText, type TaskDetailState } from "./taskDetailState";
import "./taskDetail.css";

// Keys right after an input method finished composing still belong to it.
const COMPOSITION_TAIL_MS = 30;

const SAVE_SHORTCUT = /mac/i.test(navigator.platform) ? "保存改动 ⌘S" : "保存改动 Ctrl+S";

function useTaskDetailWindow(): [TaskDetailState, TaskDetail] {
  return useTaskDetail(new URLSearchParams(window.location.search).get("taskId") ?? "", {
    close: () => fadeOutThen(() => getCurrentWindow().close()),
    setTitle: (title) => getCurrentWindow().setTitle(title),
  });
}

export default function TaskDetailPage() {
  useMotionPreference();
  const [state, detail] = useTaskDetailWindow();
  const dirty = isDirty(state);

  useEffect(() => {
    void detail.load();
    return () => detail.dispose();
  }, [detail]);

  useSwitchRequests(detail);
  useWindowCloseGuard(detail);
  useKeys(detail);
  usePanelDismiss(() => {
    const { saveDialog, revertDialog, saving } = detail.read();
    if (!saveDialog && !revertDialog && !saving) detail.requestClose();
  });

  const taskId = state.task?.id;
  useSurfaceMaterial(taskId ?? "", taskId);
  const body = usePanelSwitch<HTMLDivElement>(`${state.shownId}:${state.loading ? "loading" : "ready"}`);

  return (
    <main className="task-detail-shell panel-face">
      <section className="task-detail-panel panel-glass" aria-label="子项目独立详情">
        <header className="task-detail-header" data-drag-region="">
          <span data-drag-region="">子项目详情</span>
          <button
            type="button"
            className="panel-close task-detail-close"
            aria-label="关闭详情"
            disabled={state.saving}
            onClick={() => detail.requestClose()}
          >
            <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
              <path d="M6 6l12 12M18 6L6 18" />
            </svg>
          </button>
        </header>
        {state.loading ? (
          <p className="task-detail-state" role="status">
            正在读取子项目…
          </p>
        ) : state.task ? (
          <TaskBody detail={detail} state={state} dirty={dirty} bodyRef={body} />
        ) : (
          <div className="task-detail-failed">
            <p role="alert">{state.error || "子项目暂时不可用"}</p>
            <button type="button" onClick={() => detail.reload()}>
              重新读取
            </button>
          </div>
        )}
        <ConfirmDialog detail={detail} state={state} />
      </section>
    </main>
  );
}

interface BodyProps {
  detail: TaskDetail;
  state: TaskDetailState;
  dirty: boolean;
  bodyRef: RefObject<HTMLDivElement | null>;
}

function TaskBody({ detail, state, dirty, bodyRef }: BodyProps) {
  const task = state.task!;
  const completed = Boolean(task.completedAt);
  const saveState = state.saving ? "正在保存…" : dirty ? "有未保存的修改" : state.saved ? "已保存" : "";
  const canAct = dirty && !state.saving;
  return (
    <div className="task-detail-body" ref={bodyRef}>
      <div className="task-detail-heading">
        <p className="task-detail-project">{state.projectTitle}</p>
        <h1>{task.content || "未命名子项目"}</h1>
        <span className={`task-detail-status${completed ? " is-completed" : ""}`}>{completed ? "已完成" : "进行中"}</span>
      </div>
      <label className="task-detail-field">
        <span>说明</span>
        <textarea
          className="task-detail-description"
          placeholder="补充说明…"
          maxLength={TEXT_LIMIT}
          value={state.description}
          disabled={state.saving}
          onChange={(event) => detail.edit("description", event.target.value)}
        />
      </label>
      <label className="task-detail-field">
        <span>备注</span>
        <textarea
          className="task-detail-notes"
          placeholder="添加备注…"
          maxLength={TEXT_LIMIT}
          value={state.notes}
          disabled={state.saving}
          onChange={(event) => detail.edit("notes", event.target.value)}
        />
      </label>
      <ScreenshotAttachments componentId={task.componentId} taskId={task.id} />
      {state.error && (
        <p className="task-detail-error" role="alert">
          {`操作未完成：${state.error}`}
          <br />
          输入内容仍保留，请重试。
        </p>
      )}
      <footer className="task-detail-footer">
        <span className="task-detail-save-state">{saveState}</span>
        <button type="button" disabled={!canAct} onClick={() => detail.openRevert()}>
          还原
        </button>
        <button
          type="button"
          className="task-detail-save"
          title={SAVE_SHORTCUT}
          disabled={!canAct}
          onClick={() => void detail.save(false)}
        >
          {state.saving ? "保存中…" : "保存改动"}
        </button>
      </footer>
    </div>
  );
}

function ConfirmDialog({ detail, state }: { detail: TaskDetail; state: TaskDetailState }) {
  const text = dialogText(state);
  const shown = useRef<DialogText | null>(text);
  if (text) shown.current = text;
  const content = shown.current;
  const panel = useRef<HTMLDivElement>(null);
  const isSave = state.saveDialog;

  useEffect(() => {
    if (text) panel.current?.querySelector<HTMLButtonElement>("button")?.focus();
  }, [text?.title]);

  const cycleFocus = (event: KeyboardEvent) => {
    if (event.key !== "Tab") return;
    const buttons = [...(panel.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])];
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = event.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : at === buttons.length - 1 ? 0 : at + 1;
    event.preventDefault();
    buttons[next].focus();
  };

  return (
    <Presence present={text !== null} kind="dialog">
      {content && (
        <div className="task-detail-scrim">
          <div
            ref={panel}
            className="task-detail-dialog"
            role="alertdialog"
            aria-modal="true"
            aria-labelledby="task-detail-dialog-title"
            aria-describedby="task-detail-dialog-text"
            onKeyDown={cycleFocus}
          >
            <h2 id="task-detail-dialog-title">{content.title}</h2>
            <p id="task-detail-dialog-text">{content.text}</p>
            <div className="task-detail-dialog-buttons">
              <button type="button" disabled={state.saving} onClick={() => detail.keepEditing()}>
                继续编辑
              </button>
              {content.discard && (
                <button type="button" disabled={state.saving} onClick={() => void detail.proceed()}>
                  {content.discard}
                </button>
              )}
              <button
                type="button"
                className="is-primary"
                disabled={state.saving}
                onClick={() => (isSave ? void detail.save(true) : detail.revert())}
              >
                {isSave && state.saving ? "保存中…" : content.confirm}
              </button>
            </div>
          </div>
        </div>
      )}
    </Presence>
  );
}

// `task-detail-request` from the native side, and the target it asked for
// before this page listened.
function useSwitchRequests(detail: TaskDetail) {
  useEffect(() => {
    if (!isInShell()) return;
    let requested = false;
    let alive = true;
    const stop = onNativeEvent<unknown>("task-detail-request", (taskId) => {
      if (typeof taskId !== "string") return;
      requested = true;
      detail.request(taskId);
    });
    const subscription = nativeSubscription("task-detail-request");
    void (async () => {
      await subscription?.catch(() => undefined);
      const target = await taskDetailApi.currentTarget().catch(() => null);
      if (alive && !requested && typeof target === "string") detail.request(target);
    })();
    return () => {
      alive = false;
      stop();
    };
  }, [detail]);
}

function useWindowCloseGuard(detail: TaskDetail) {
  useEffect(() => {
    if (!isInShell()) return;
    let stop: (() => void) | undefined;
    let gone = false;
    getCurrentWindow()
      .onCloseRequested((event) => {
        if (!detail.allowWindowClose()) event.preventDefault();
      })
      .then(
        (unlisten) => (gone ? unlisten() : (stop = unlisten)),
        (error: unknown) => console.error("关闭保护未就绪", error),
      );
    return () => {
      gone = true;
      stop?.();
    };
  }, [detail]);
}

function useKeys(detail: TaskDetail) {
  useEffect(() => {
    const composition = { active: false, endedAt: -Infinity };
    const onStart = () => (composition.active = true);
    const onEnd = () => {
      composition.active = false;
      composition.endedAt = performance.now();
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (
        event.isComposing ||
        event.keyCode === 229 ||
        composition.active ||
        performance.now() - composition.endedAt < COMPOSITION_TAIL_MS
      )
        return;
      const state = detail.read();
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
        event.preventDefault();
        if (detail.dirty() && !state.revertDialog) void detail.save(false);
        return;
      }
      if (event.key !== "Escape") return;
      event.preventDefault();
      if (state.saveDialog) detail.keepEditing();
      else if (state.revertDialog) detail.closeRevert();
      else detail.requestClose();
    };
    document.addEventListener("compositionstart", onStart, true);
    document.addEventListener("compositionend", onEnd, true);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("compositionstart", onStart, true);
      document.removeEventListener("compositionend", onEnd, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [detail]);
}
