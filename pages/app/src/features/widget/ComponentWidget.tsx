// One component drawn as a desktop widget: the header with its title and
// tools, and unless folded its tasks, dates or note body. Everything is
// loaded once when the page opens and written back as it changes.
import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { useTransientSurface } from "../../shared/hooks/useTransientSurface";
import { useComponentMenuOwner } from "../../shared/component-menu/useComponentMenuOwner";
import { fadeOutThen } from "../../shared/motion/motion";
import { Presence } from "../../shared/motion/Presence";
import { onNativeEvent } from "../../shared/nativeEvents";
import { usePageApi } from "../../shared/pageApi";
import type { RichDocument } from "../../shared/records";
import { documentFromText } from "../../shared/rich-text/document";
import { RichTextField } from "../../shared/rich-text/RichTextField";
import { RichTextCornerTrigger } from "../../shared/rich-text/RichTextScope";
import { RichTextView } from "../../shared/rich-text/RichTextView";
import { message } from "../../shared/shell/dialog";
import { getCurrentWindow } from "../../shared/shell/window";
import { useCaptureShortcut } from "../../shared/shortcuts/shortcuts";
import { useWidgetSurface } from "../../shared/surface/widgetSurface";
import { useUpdateSaveGuard } from "../../shared/update-guard/useUpdateSaveGuard";
import { widgetCommands } from "./api";
import { appearanceStyle, isGlass, isPaper, normaliseAppearance } from "./appearance";
import { createChain } from "./chain";
import { ClosePrompt, closeActionLabel } from "./ClosePrompt";
import { SettingsPopover } from "./SettingsPopover";
import { usePointerInside } from "./usePointerInside";
import { useNoteBody } from "./useNoteBody";
import { useStateSave } from "./useStateSave";
import { useWidgetGeometry } from "./useWidgetGeometry";
import { useWidgetRecord } from "./useWidgetRecord";
import { useWidgetTasks } from "./useWidgetTasks";
import { WidgetContent } from "./WidgetContent";
import "./widget.css";

export const DAILY_DEFAULT_ID = "daily-default";

const SAVE_WAIT_STEP_MS = 40;
const SAVE_WAIT_LIMIT_MS = 10_000;

// Run before an update installs; fails with the text that tells the user
// what is still unsaved.
export type SaveRoutine = () => Promise<void>;

async function waitWhileSaving(busy: () => boolean): Promise<void> {
  const deadline = Date.now() + SAVE_WAIT_LIMIT_MS;
  while (busy()) {
    if (Date.now() >= deadline) throw "仍有内容正在保存，请稍后重试";
    await new Promise((resolve) => setTimeout(resolve, SAVE_WAIT_STEP_MS));
  }
}

type Surface = { kind: "settings" } | { kind: "close" };

interface ComponentWidgetProps {
  componentId: string;
  // Right after creation the title opens for editing.
  isNew: boolean;
  // Receives the save routine, for the guard that runs it before an update.
  onSaveRoutine?: (routine: SaveRoutine) => void;
}

const nextFrame = (run: () => void) => requestAnimationFrame(run);

export function ComponentWidget({ componentId, isNew, onSaveRoutine }: ComponentWidgetProps) {
  const api = usePageApi();
  const widget = useWidgetRecord();
  const record = widget.record;
  const [loadError, setLoadError] = useState("");
  const [errorLine, setErrorLineState] = useState("");
  const errorNow = useRef("");
  const showError = useCallback((text: string) => {
    errorNow.current = text;
    setErrorLineState(text);
  }, []);

  const [surface, setSurface] = useTransientSurface<Surface>();
  const closeSettings = useCallback(() => setSurface((open) => (open?.kind === "settings" ? null : open)), [setSurface]);
  const stateSave = useStateSave(api, widget);
  const geometry = useWidgetGeometry({ api, widget, stateSave, showError, closeSettings });
  const tasks = useWidgetTasks({ api, componentId, showError });
  const note = useNoteBody({ api, noteId: record?.kind === "note" ? record.id : null, showError });
  const [noteShown, setNoteShown] = useState<{ text: string; document: RichDocument | null }>({
    text: "",
    document: null,
  });
  const [bordersVisible, setBordersVisible] = useState(true);
  const [root, setRoot] = useState<HTMLElement | null>(null);
  const pointerInside = usePointerInside(record !== null, geometry.dragging);
  const dateChain = useRef(createChain()).current;

  const [titleEditing, setTitleEditingState] = useState(false);
  const titleEditingNow = useRef(false);
  const titleDraft = useRef({ text: "", document: null as RichDocument | null });
  const [titleSaving, setTitleSaving] = useState(false);
  const titleSavingNow = useRef(false);
  const startedNewEdit = useRef(false);
  const [closeRunning, setCloseRunning] = useState(false);
  const [closeError, setCloseError] = useState("");

  const appearance = normaliseAppearance(record?.appearance);
  const paper = isPaper(appearance);
  const glass = isGlass(appearance);
  useWidgetSurface(record !== null, { glass, light: paper, opacity: appearance.backgroundOpacity }, root);

  const captureShortcut = useCaptureShortcut();
  const menu = useComponentMenuOwner({
    component: record,
    captureShortcut,
    showError,
    openSettings: () => setSurface({ kind: "settings" }),
  });

  useEffect(() => {
    tasks.load(true).then(
      (loaded) => {
        if (!loaded?.component) return;
        const component = loaded.component;
        widget.replace(component);
        const body = component.body ?? "";
        const bodyDocument = loaded.formats[`${component.id}:body`] ?? null;
        note.setInitial(body, bodyDocument);
        setNoteShown({ text: body, document: bodyDocument });
        titleDraft.current = { text: component.title, document: loaded.formats[`${component.id}:title`] ?? null };
        showError("");
      },
      (error: unknown) => setLoadError(String(error)),
    );
    // The page loads once; a reload of the tasks alone follows every change.
  }, []);

  useEffect(() => {
    api.getComponentBordersVisible().then(
      (visible) => setBordersVisible(visible !== false),
      (error: unknown) => showError(String(error)),
    );
    return onNativeEvent<unknown>("component-borders-visible", (visible) => {
      if (typeof visible === "boolean") setBordersVisible(visible);
    });
  }, [api, showError]);

  // The page's own blur, so nothing is evaluated into it as its window loses
  // the focus. The native menu and a colour field's chooser take the focus
  // from the window too: the menu acts for the page, and blurring the field
  // or closing the popover that holds it would close the chooser again. The
  // focus comes back once the chooser has closed, and the field gives it up
  // then.
  const menuNow = useRef(menu);
  menuNow.current = menu;
  useEffect(() => {
    let chooserField: HTMLInputElement | null = null;
    // Not capturing listeners: a field's own blur and focus do not bubble.
    const left = () => {
      const active = document.activeElement;
      if (active instanceof HTMLInputElement && active.type === "color") {
        chooserField = active;
        return;
      }
      if (menuNow.current.nativePending()) return;
      (active as HTMLElement | null)?.blur?.();
      menuNow.current.close();
      closeSettings();
    };
    const back = () => {
      chooserField?.blur();
      chooserField = null;
    };
    window.addEventListener("blur", left);
    window.addEventListener("focus", back);
    return () => {
      window.removeEventListener("blur", left);
      window.removeEventListener("focus", back);
    };
  }, [closeSettings]);

  const setTitleEditing = (editing: boolean) => {
    titleEditingNow.current = editing;
    setTitleEditingState(editing);
  };

  const startTitleEdit = useCallback(() => {
    const current = widget.current.current;
    if (!current) return;
    titleDraft.current = { text: current.title, document: tasks.formats[`${current.id}:title`] ?? null };
    setTitleEditing(true);
  }, [tasks.formats, widget]);

  useEffect(() => {
    if (!record || !isNew || startedNewEdit.current) return;
    startedNewEdit.current = true;
    startTitleEdit();
  }, [record, isNew, startTitleEdit]);

  const commitTitle = useCallback(
    async (enter: boolean) => {
      const current = widget.current.current;
      if (!current || !titleEditingNow.current || titleSavingNow.current) return;
      const text = titleDraft.current.text.trim();
      if (text === "") {
        setTitleEditing(false);
        return;
      }
      const edited = titleDraft.current.document;
      titleSavingNow.current = true;
      setTitleSaving(true);
      try {
        await api.updateTitle(current.id, text, edited ?? documentFromText(text));
        if (edited) tasks.setFormat(`${current.id}:title`, edited);
        widget.patch({ title: text });
        setTitleEditing(false);
        showError("");
        getCurrentWindow()
          .setTitle(text)
          .catch((error: unknown) => showError(String(error)));
        if (enter) {
          nextFrame(() => {
            const next =
              current.kind === "project"
                ? document.querySelector<HTMLElement>('.project-dates input[aria-label="项目开始日期"]')
                : current.kind === "note"
                  ? document.querySelector<HTMLElement>('.widget-content [aria-label="笔记正文"]')
                  : null;
            next?.focus();
          });
        }
      } catch (error) {
        showError(`名称未保存：${String(error)}`);
      } finally {
        titleSavingNow.current = false;
        setTitleSaving(false);
      }
    },
    [api, showError, tasks, widget],
  );

  const commitDate = (field: "startDate" | "dueDate", value: string | null) => {
    const current = widget.patch({ [field]: value });
    if (!current) return;
    const { id, startDate, dueDate } = current;
    return dateChain.run(() => api.updateProjectDates(id, startDate, dueDate)).catch((error: unknown) => {
      showError(`日期未保存：${String(error)}`);
      throw error;
    });
  };

  const dueEnter = () => {
    const first = tasks.tasks[0];
    if (first) tasks.startEdit(first.id);
    else void tasks.create(null);
  };

  const closeComponent = async (skipNextTime: boolean) => {
    const current = widget.current.current;
    if (!current) return;
    setCloseRunning(true);
    setCloseError("");
    try {
      if (skipNextTime) await widgetCommands.skipCloseConfirmation();
      // An unsaved body would be lost with the window: the close waits for it.
      if (current.kind === "note") await note.saveNow();
      await fadeOutThen(() =>
        current.kind === "note"
          ? api.archiveNote(current.id)
          : current.kind === "project"
            ? api.closeProject(current.id)
            : api.archiveTodo(current.id),
      );
      setSurface(null);
    } catch (error) {
      showError(String(error));
      setCloseError(String(error));
    } finally {
      setCloseRunning(false);
    }
  };

  const requestClose = async () => {
    try {
      const preferences = await widgetCommands.getPreferences();
      if (preferences?.skipCloseConfirmation === true) await closeComponent(false);
      else {
        setCloseError("");
        setSurface({ kind: "close" });
      }
    } catch (error) {
      showError(String(error));
    }
  };

  const openPanorama = () => {
    api.openPanorama().catch((error: unknown) =>
      message(String(error), { kind: "error", title: "无法打开管理中心" }).catch(() => {}),
    );
  };

  const routine = useRef<SaveRoutine>(null!);
  routine.current = async () => {
    const current = widget.current.current;
    if (!current) throw "组件尚未读取完成";
    const busy = () => titleSavingNow.current || tasks.busy();
    await waitWhileSaving(busy);
    await Promise.all([stateSave.idle(), dateChain.idle(), geometry.operations.idle()]);
    await commitTitle(false);
    await tasks.commitOpenEdit();
    if (current.kind === "note") await note.saveNow();
    await Promise.resolve();
    await waitWhileSaving(busy);
    if (titleEditingNow.current) throw "组件名称未保存，请先处理保存提示";
    if (tasks.hasUnsavedDraft()) throw "待办内容未保存，请先处理保存提示";
    if (stateSave.currentError()) throw stateSave.currentError();
    if (errorNow.current.startsWith("日期未保存")) throw errorNow.current;
  };
  useEffect(() => {
    onSaveRoutine?.(() => routine.current());
  }, [onSaveRoutine]);
  useUpdateSaveGuard(() => routine.current());

  if (!record) {
    return (
      <main className="widget-shell">
        <p className="loading-state">{loadError || "正在读取待办…"}</p>
      </main>
    );
  }

  const collapsed = record.collapsed;
  const settingsOpen = surface?.kind === "settings" && !collapsed;
  const closeLabel = record.id === DAILY_DEFAULT_ID ? null : closeActionLabel(record.kind);
  const sectionClasses = [
    "todo-widget",
    collapsed && "is-collapsed",
    record.locked && "is-locked",
    pointerInside && "is-pointer-inside",
    !bordersVisible && "borders-hidden",
    paper && "is-paper",
  ].filter(Boolean);
  const retry = () => void stateSave.save({}).catch(() => {});
  const keepFromDrag = (event: MouseEvent) => event.stopPropagation();
  const errorLineElement = errorLine ? (
    <p className="inline-error" role="alert">
      {errorLine}
    </p>
  ) : null;

  return (
    <main
      className="widget-shell mac-widget"
      onClick={() => {
        menu.close();
        closeSettings();
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        menu.openAt(event.clientX, event.clientY);
      }}
    >
      <section
        ref={setRoot}
        className={sectionClasses.join(" ")}
        data-material={appearance.materialMode}
        style={appearanceStyle(appearance)}
      >
        {!record.locked && (
          <div className="drag-handle" aria-hidden="true" onMouseDown={geometry.startDrag}>
            {Array.from({ length: 6 }, (_, index) => (
              <span key={index} />
            ))}
          </div>
        )}
        <header
          className={`todo-header${titleEditing ? " is-editing-title" : ""}`}
          onMouseDown={geometry.startDrag}
        >
          <span className={`module-dot ${record.kind}`} aria-hidden="true" />
          <div className="todo-title" title={record.title} onMouseDown={keepFromDrag}>
            {titleEditing ? (
              <RichTextField
                text={titleDraft.current.text}
                document={titleDraft.current.document}
                label="组件名称"
                compact
                autoFocus
                selectAll
                disabled={titleSaving}
                onChange={(text, document) => (titleDraft.current = { text, document })}
                onBlur={() => void commitTitle(false)}
                onSubmit={() => void commitTitle(true)}
                onCancel={() => setTitleEditing(false)}
              />
            ) : (
              <h1
                tabIndex={0}
                onDoubleClick={() => startTitleEdit()}
                onKeyDown={(event) => {
                  if (event.key === "Enter" || event.key === "F2") {
                    event.preventDefault();
                    startTitleEdit();
                  }
                }}
              >
                <RichTextView document={tasks.formats[`${record.id}:title`]} text={record.title} />
              </h1>
            )}
          </div>
          {!titleEditing && (
            <div className="todo-tools" onMouseDown={keepFromDrag}>
              {record.kind === "project" && (
                <button type="button" className="hover-action" aria-label="进入管理中心" title="进入管理中心" onClick={openPanorama}>
                  <svg viewBox="0 0 20 20" aria-hidden="true">
                    <circle cx="10" cy="10" r="7" fill="none" stroke="currentColor" strokeWidth="1.4" />
                    <path d="M3 10h14M10 3c2.5 2.2 2.5 11.8 0 14M10 3c-2.5 2.2-2.5 11.8 0 14" fill="none" stroke="currentColor" strokeWidth="1.2" />
                  </svg>
                </button>
              )}
              {record.kind !== "note" && (
                <button
                  type="button"
                  className="hover-action"
                  aria-label="新增"
                  title="新增"
                  disabled={tasks.creating}
                  aria-busy={tasks.creating}
                  onClick={(event) => {
                    event.stopPropagation();
                    void tasks.create(null);
                  }}
                >
                  <svg viewBox="0 0 20 20" aria-hidden="true">
                    <path d="M10 4v12M4 10h12" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
                  </svg>
                </button>
              )}
              {!collapsed && (
                <button
                  type="button"
                  className="hover-action"
                  aria-label="组件设置"
                  title="组件设置"
                  onClick={(event) => {
                    event.stopPropagation();
                    menu.close();
                    setSurface((open) => (open?.kind === "settings" ? null : { kind: "settings" }));
                  }}
                >
                  <svg viewBox="0 0 20 20" aria-hidden="true">
                    <circle cx="5" cy="10" r="1.5" fill="currentColor" />
                    <circle cx="10" cy="10" r="1.5" fill="currentColor" />
                    <circle cx="15" cy="10" r="1.5" fill="currentColor" />
                  </svg>
                </button>
              )}
              <button
                type="button"
                className="fold-button"
                aria-label="折叠或展开"
                title="折叠或展开"
                aria-expanded={!collapsed}
                onClick={(event) => {
                  event.stopPropagation();
                  void geometry.toggleFold();
                }}
              >
                <svg viewBox="0 0 20 20" aria-hidden="true">
                  <path d="M6 8l4 4 4-4" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
                </svg>
              </button>
            </div>
          )}
        </header>
        <Presence present={!collapsed} kind="content">
          <WidgetContent
            component={record}
            appearance={appearance}
            tasks={tasks}
            noteText={noteShown.text}
            noteDocument={noteShown.document}
            errorLine={errorLineElement}
            onNoteChange={note.change}
            onNoteBlur={note.blur}
            onDate={commitDate}
            onDueEnter={dueEnter}
            onToggleCompleted={() =>
              void stateSave.changeAppearance({ completedExpanded: !appearance.completedExpanded }).catch(() => {})
            }
          />
        </Presence>
        {!collapsed && <RichTextCornerTrigger />}
        {stateSave.error && !settingsOpen && (
          <div className="widget-state-bar" role="alert" onClick={(event) => event.stopPropagation()}>
            <span>{stateSave.error}</span>
            <button type="button" disabled={stateSave.saving} onClick={retry}>
              重试保存
            </button>
          </div>
        )}
        {settingsOpen && (
          <SettingsPopover
            appearance={appearance}
            locked={record.locked}
            closeLabel={closeLabel}
            saving={stateSave.saving}
            error={stateSave.error}
            onChange={(change) => void stateSave.changeAppearance(change).catch(() => {})}
            onToggleLock={() => void geometry.toggleLock()}
            onCloseComponent={() => void requestClose()}
            onRetry={retry}
            onClose={() => setSurface(null)}
          />
        )}
        {surface?.kind === "close" && (
          <ClosePrompt
            component={record}
            running={closeRunning}
            error={closeError}
            onCancel={() => setSurface(null)}
            onConfirm={(skip) => void closeComponent(skip)}
          />
        )}
        {menu.menu}
      </section>
    </main>
  );
}
