// One component drawn as a desktop widget: the header with its title and
// tools, and unless folded its tasks, dates or note body. Everything is
// loaded once when the page opens and written back as it changes.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTransientSurface } from "../../shared/hooks/useTransientSurface";
import { useComponentMenuOwner } from "../../shared/component-menu/useComponentMenuOwner";
import { Presence } from "../../shared/motion/Presence";
import { usePageApi } from "../../shared/pageApi";
import { RichTextCornerTrigger } from "../../shared/rich-text/RichTextScope";
import { message } from "../../shared/shell/dialog";
import { useCaptureShortcut } from "../../shared/shortcuts/shortcuts";
import { useWidgetSurface } from "../../shared/surface/widgetSurface";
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
import { useWidgetTitle } from "./useWidgetTitle";
import { WidgetHeader } from "./WidgetHeader";
import { DAILY_DEFAULT_ID, firstLoad, frameClasses, type RichText } from "./widgetModel";
import { type SaveRoutine, useBordersVisible, usePageBlur, useSaveRoutine, useWidgetClose } from "./widgetWindow";
import { WidgetContent } from "./WidgetContent";
import "./widget.css";

type Surface = { kind: "settings" } | { kind: "close" };

interface ComponentWidgetProps {
  componentId: string;
  // Right after creation the title opens for editing.
  isNew: boolean;
  // Receives the save routine, for the guard that runs it before an update.
  onSaveRoutine?: (routine: SaveRoutine) => void;
}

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
  const [noteShown, setNoteShown] = useState<RichText>({ text: "", document: null });
  const [root, setRoot] = useState<HTMLElement | null>(null);
  const pointerInside = usePointerInside(record !== null, geometry.dragging);
  const dateChain = useRef(createChain()).current;

  const title = useWidgetTitle({ api, widget, record, tasks, isNew, showError });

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
        const first = firstLoad(loaded);
        if (!first) return;
        widget.replace(first.component);
        note.setInitial(first.body.text, first.body.document);
        setNoteShown(first.body);
        title.draft.current = first.title;
        showError("");
      },
      (error: unknown) => setLoadError(String(error)),
    );
    // The page loads once; a reload of the tasks alone follows every change.
  }, []);
  const bordersVisible = useBordersVisible(api, showError);
  usePageBlur(menu, closeSettings);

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

  const { closeRunning, closeError, closeComponent, requestClose } = useWidgetClose({
    ...{ api, widget, note, showError },
    openPrompt: () => setSurface({ kind: "close" }),
    closeSurface: () => setSurface(null),
  });

  const openPanorama = () => {
    api.openPanorama().catch((error: unknown) =>
      message(String(error), { kind: "error", title: "无法打开管理中心" }).catch(() => {}),
    );
  };

  useSaveRoutine({
    ...{ widget, title, tasks, note, stateSave, dateChain, errorNow, onSaveRoutine },
    operations: geometry.operations,
  });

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
  const retry = () => void stateSave.save({}).catch(() => {});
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
        className={frameClasses(record, { pointerInside, bordersVisible, paper })}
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
        <WidgetHeader
          {...{ record, collapsed, title, tasks }}
          onDrag={geometry.startDrag}
          onPanorama={openPanorama}
          onSettings={() => {
            menu.close();
            setSurface((open) => (open?.kind === "settings" ? null : { kind: "settings" }));
          }}
          onFold={() => void geometry.toggleFold()}
        />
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
