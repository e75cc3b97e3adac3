// A detail window's header with its kind and title, and its content: progress
// and the error line with what can be done about it, then the view of its
// kind.
import type { Dispatch } from "react";
import { OrbGlyph } from "../../shared/launcher/icons";
import { launcherApi } from "../../shared/launcher/launcherApi";
import type { LauncherSettings } from "../../shared/launcher/settings";
import { RichTextView } from "../../shared/rich-text/RichTextView";
import {
  headerLabel,
  isAnalysisKind,
  showsComponentTitle,
  titleOf,
  type DetailAction,
  type DetailKind,
  type DetailState,
} from "./detailState";
import { SettingsView } from "./SettingsView";
import { AnalysisView, NoteView, ProjectView, SearchView } from "./views";

export function DetailHeader({ kind, id, state, onClose }: { kind: DetailKind; id: string; state: DetailState; onClose: () => void }) {
  const titleDocument = state.formats[`${id}:title`];
  const title = titleOf(kind, state.component);
  return (
    <header className="vael-detail-header" data-drag-region="">
      <span className="vael-detail-logo" data-drag-region="">
        <OrbGlyph width={22} height={22} />
      </span>
      <div className="vael-detail-heading" data-drag-region="">
        <small data-drag-region="">{headerLabel(kind)}</small>
        <h1 data-drag-region="">
          {showsComponentTitle(kind) && titleDocument ? <RichTextView document={titleDocument} text={title} /> : title}
        </h1>
      </div>
      <button type="button" className="panel-close vael-detail-close" aria-label="关闭详情" onClick={onClose}>
        <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
          <path d="M6 6l12 12M18 6L6 18" />
        </svg>
      </button>
    </header>
  );
}

interface Props {
  kind: DetailKind;
  state: DetailState;
  dispatch: Dispatch<DetailAction>;
  dirty: boolean;
  setMessage: (message: string) => void;
  act: (action: () => Promise<unknown>) => Promise<void>;
  reload: () => void;
  runAnalysis: () => void;
  onAutostartBusy: (busy: boolean) => void;
}

export function DetailBody({ kind, state, dispatch, dirty, setMessage, act, reload, runAnalysis, onAutostartBusy }: Props) {
  const { loading, loaded, analyzing, message, component, formats, analysis } = state;
  return (
    <>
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
            <button type="button" onClick={reload}>
              重新读取
            </button>
          )}
          {isAnalysisKind(kind) && (
            <button type="button" onClick={() => void act(() => launcherApi.management("ai-settings"))}>
              AI 模型设置
            </button>
          )}
          {kind === "analyze" && loaded && (
            <button type="button" disabled={loading || analyzing} onClick={runAnalysis}>
              重试
            </button>
          )}
        </div>
      )}
      {loaded && kind === "project" && component && (
        <ProjectView component={component} tasks={state.tasks} formats={formats} act={act} />
      )}
      {loaded && kind === "note" && component && <NoteView component={component} formats={formats} act={act} />}
      {isAnalysisKind(kind) && analysis && (
        <AnalysisView
          analysis={analysis}
          componentTitle={component?.title}
          canReanalyze={kind === "analyze"}
          busy={loading || analyzing}
          onReanalyze={runAnalysis}
          act={act}
        />
      )}
      {loaded && kind === "search" && (
        <SearchView
          items={state.items}
          act={act}
          reload={async () => dispatch({ type: "itemsRead", items: await launcherApi.items() })}
        />
      )}
      {kind === "settings" && (
        // Nothing can be changed before the stored settings are read: they
        // would replace the change, and the window would not know it held one.
        <fieldset className="vael-detail-settings-fields" disabled={!loaded}>
          <SettingsView
            working={state.working}
            setWorking={(working: LauncherSettings) => dispatch({ type: "edited", working })}
            dirty={dirty}
            saving={state.saving}
            loaded={loaded}
            storage={state.storage}
            setStorage={(storage) => dispatch({ type: "set", patch: { storage } })}
            setStatus={(text) => dispatch({ type: "set", patch: { status: text } })}
            setMessage={setMessage}
            act={act}
            onAutostartBusy={onAutostartBusy}
          />
        </fieldset>
      )}
    </>
  );
}
