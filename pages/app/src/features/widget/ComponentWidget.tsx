// One component drawn as a desktop widget: the header with its title and
// tools, and unless folded its tasks, dates or note body. Everything is
// loaded once when the page opens and written back as it changes.
import { useState } from "react";
import { useComponentMenuOwner } from "../../shared/component-menu/useComponentMenuOwner";
import { Presence } from "../../shared/motion/Presence";
import { type PageApi, usePageApi } from "../../shared/pageApi";
import { RichTextCornerTrigger } from "../../shared/rich-text/RichTextScope";
import { message } from "../../shared/shell/dialog";
import { useCaptureShortcut } from "../../shared/shortcuts/shortcuts";
import { useWidgetSurface } from "../../shared/surface/widgetSurface";
import { appearanceStyle, isGlass, isPaper, normaliseAppearance } from "./appearance";
import { useErrorLine } from "./useErrorLine";
import { useFirstLoad } from "./useFirstLoad";
import { useNoteBody } from "./useNoteBody";
import { usePageDrawn } from "./usePageDrawn";
import { usePointerInside } from "./usePointerInside";
import { useProjectDates } from "./useProjectDates";
import { useStateSave } from "./useStateSave";
import { StoreDamageNotice, useStoreDamage } from "./StoreDamageNotice";
import { useWidgetGeometry } from "./useWidgetGeometry";
import { useWidgetRecord } from "./useWidgetRecord";
import { useWidgetSurfaces } from "./useWidgetSurfaces";
import { useWidgetTasks } from "./useWidgetTasks";
import { useWidgetTitle } from "./useWidgetTitle";
import { DragHandle, WidgetHeader } from "./WidgetHeader";
import { DAILY_DEFAULT_ID, frameClasses, surfacesShown } from "./widgetModel";
import { WidgetOverlays } from "./WidgetOverlays";
import { type SaveRoutine, useBordersVisible, usePageBlur, useSaveRoutine, useWidgetClose } from "./widgetWindow";
import { WidgetContent } from "./WidgetContent";
import "./widget.css";
import { failureText } from "../../shared/shell/failureText";

interface ComponentWidgetProps {
  componentId: string;
  // Right after creation the title opens for editing.
  isNew: boolean;
  // Receives the save routine, for the guard that runs it before an update.
  onSaveRoutine?: (routine: SaveRoutine) => void;
}

function openPanorama(api: PageApi) {
  api.openPanorama().catch((error: unknown) =>
    message(failureText(error), { kind: "error", title: "无法打开管理中心" }).catch(() => {}),
  );
}

export function ComponentWidget({ componentId, isNew, onSaveRoutine }: ComponentWidgetProps) {
  const api = usePageApi();
  const widget = useWidgetRecord();
  const record = widget.record;
  const { errorLine, errorNow, showError } = useErrorLine();
  const surfaces = useWidgetSurfaces();
  const { closeSettings } = surfaces;
  const stateSave = useStateSave(api, widget);
  const geometry = useWidgetGeometry({ api, widget, stateSave, showError, closeSettings });
  const tasks = useWidgetTasks({ api, componentId, showError });
  const note = useNoteBody({ api, noteId: record?.kind === "note" ? record.id : null, showError });
  const [root, setRoot] = useState<HTMLElement | null>(null);
  const pointerInside = usePointerInside(record !== null, geometry.dragging);
  const { dateChain, commitDate, dueEnter } = useProjectDates({ api, widget, tasks, showError });
  const title = useWidgetTitle({ api, widget, record, tasks, isNew, showError });

  const appearance = normaliseAppearance(record?.appearance);
  const paper = isPaper(appearance);
  useWidgetSurface(record !== null, { glass: isGlass(appearance), light: paper, opacity: appearance.backgroundOpacity }, root);

  const captureShortcut = useCaptureShortcut();
  const menu = useComponentMenuOwner({ component: record, captureShortcut, showError, openSettings: surfaces.openSettings });
  const { loadError } = useFirstLoad({ widget, tasks, note, title, showError });
  usePageDrawn(record !== null || loadError !== "", isNew);
  const bordersVisible = useBordersVisible(api, showError);
  const storeDamage = useStoreDamage(api, componentId === DAILY_DEFAULT_ID);
  const damageNotice = storeDamage.damage && (
    <StoreDamageNotice api={api} damage={storeDamage.damage} onDismiss={storeDamage.dismiss} />
  );
  usePageBlur(menu, closeSettings);

  const close = useWidgetClose({
    ...{ api, widget, note, showError },
    openPrompt: surfaces.openClosePrompt,
    closeSurface: surfaces.closeSurface,
  });

  useSaveRoutine({
    ...{ widget, title, tasks, note, stateSave, dateChain, errorNow, onSaveRoutine },
    operations: geometry.operations,
  });

  if (!record) {
    return (
      <main className="widget-shell">
        {damageNotice}
        <p className="loading-state">{loadError || "正在读取待办…"}</p>
      </main>
    );
  }

  const collapsed = record.collapsed;
  const noteShown = note.current();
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
        {!record.locked && <DragHandle onDrag={geometry.startDrag} />}
        <WidgetHeader
          {...{ record, collapsed, title, tasks }}
          onDrag={geometry.startDrag}
          onPanorama={() => openPanorama(api)}
          onSettings={() => {
            menu.close();
            surfaces.toggleSettings();
          }}
          onFold={() => void geometry.toggleFold()}
        />
        {damageNotice}
        <Presence present={!collapsed} kind="content">
          <WidgetContent
            component={record}
            appearance={appearance}
            tasks={tasks}
            noteText={noteShown.text}
            noteDocument={noteShown.document}
            errorLine={
              errorLine ? (
                <p className="inline-error" role="alert">
                  {errorLine}
                </p>
              ) : null
            }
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
        <WidgetOverlays
          {...{ record, appearance, stateSave, close }}
          shown={surfacesShown(surfaces.surface, collapsed, stateSave.error)}
          onToggleLock={() => void geometry.toggleLock()}
          onCloseSurface={surfaces.closeSurface}
        />
        {menu.menu}
      </section>
    </main>
  );
}
