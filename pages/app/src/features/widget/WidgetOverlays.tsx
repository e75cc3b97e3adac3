// What stands over the widget's content: the bar of a failed state save, the
// settings popover and the prompt before a close.
import type { ComponentRecord } from "../../shared/records";
import type { Appearance } from "./appearance";
import { ClosePrompt, closeActionLabel } from "./ClosePrompt";
import { SettingsPopover } from "./SettingsPopover";
import type { StateSave } from "./useStateSave";
import { DAILY_DEFAULT_ID, type SurfacesShown } from "./widgetModel";
import type { useWidgetClose } from "./widgetWindow";

interface WidgetOverlaysProps {
  record: ComponentRecord;
  appearance: Appearance;
  shown: SurfacesShown;
  stateSave: StateSave;
  close: ReturnType<typeof useWidgetClose>;
  onToggleLock: () => void;
  onCloseSurface: () => void;
}

export function WidgetOverlays({ record, appearance, shown, stateSave, close, onToggleLock, onCloseSurface }: WidgetOverlaysProps) {
  // The built-in to-do list cannot be put away.
  const closeLabel = record.id === DAILY_DEFAULT_ID ? null : closeActionLabel(record.kind);
  const retry = () => void stateSave.save({}).catch(() => {});
  return (
    <>
      {shown.stateBar && (
        <div className="widget-state-bar" role="alert" onClick={(event) => event.stopPropagation()}>
          <span>{stateSave.error}</span>
          <button type="button" disabled={stateSave.saving} onClick={retry}>
            重试保存
          </button>
        </div>
      )}
      {shown.settings && (
        <SettingsPopover
          appearance={appearance}
          locked={record.locked}
          closeLabel={closeLabel}
          saving={stateSave.saving}
          error={stateSave.error}
          onChange={(change) => void stateSave.changeAppearance(change).catch(() => {})}
          onToggleLock={onToggleLock}
          onCloseComponent={() => void close.requestClose()}
          onRetry={retry}
          onClose={onCloseSurface}
        />
      )}
      {shown.closePrompt && (
        <ClosePrompt
          component={record}
          running={close.closeRunning}
          error={close.closeError}
          onCancel={onCloseSurface}
          onConfirm={(skip) => void close.closeComponent(skip)}
        />
      )}
    </>
  );
}
