// The widget's title while it is edited: the draft, the save that commits
// it, and after Enter the focus on the next field. A draft is also stored
// once the typing pauses, the editor staying open: a title typed without
// Enter (its Enter went to another program, say) would otherwise live only
// in the page until the field loses the focus. Escape puts the title back
// as it was before the edit.
import { useCallback, useEffect, useRef } from "react";
import type { PageApi } from "../../shared/pageApi";
import type { ComponentRecord, RichDocument } from "../../shared/records";
import { documentFromText } from "../../shared/rich-text/document";
import { endHoldAtFieldFocus, holdKeys } from "../../shared/rich-text/keyHold";
import { useReducerNow } from "../../shared/hooks/useReducerNow";
import { getCurrentWindow } from "../../shared/shell/window";
import { fieldAfterTitle } from "./widgetModel";
import type { WidgetRecord } from "./useWidgetRecord";
import type { WidgetTasks } from "./useWidgetTasks";
import { failureText } from "../../shared/shell/failureText";

export interface TitleDraft {
  text: string;
  document: RichDocument | null;
}

interface TitleState {
  editing: boolean;
  saving: boolean;
  draft: TitleDraft;
}

type TitleAction =
  | { type: "editing"; on: boolean }
  | { type: "saving"; on: boolean }
  // The editor shows its own text: a draft renders nothing.
  | { type: "draft"; draft: TitleDraft }
  | { type: "start"; draft: TitleDraft };

function titleReducer(state: TitleState, action: TitleAction): TitleState {
  switch (action.type) {
    case "editing":
      return state.editing === action.on ? state : { ...state, editing: action.on };
    case "saving":
      return state.saving === action.on ? state : { ...state, saving: action.on };
    case "draft":
      return { ...state, draft: action.draft };
    case "start":
      return { ...state, editing: true, draft: action.draft };
  }
}

const TITLE_PAUSE_MS = 500;

const initialTitle = (): TitleState => ({ editing: false, saving: false, draft: { text: "", document: null } });

export interface WidgetTitle {
  editing: boolean;
  saving: boolean;
  draft: TitleDraft;
  // As they are now, for the save routine.
  isEditing(): boolean;
  isSaving(): boolean;
  setDraft(draft: TitleDraft): void;
  setEditing(editing: boolean): void;
  start(): void;
  commit(enter: boolean): Promise<void>;
  cancel(): void;
}

export interface TitleOptions {
  api: PageApi;
  widget: WidgetRecord;
  record: ComponentRecord | null;
  tasks: WidgetTasks;
  // Right after creation the title opens for editing.
  isNew: boolean;
  showError: (text: string) => void;
}

export function useWidgetTitle({ api, widget, record, tasks, isNew, showError }: TitleOptions): WidgetTitle {
  const [state, dispatch, read] = useReducerNow(titleReducer, initialTitle, (action) => action.type === "draft");
  const startedNewEdit = useRef(false);
  const pauseTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  // The draft text stored by the pause, while the edit lasts.
  const pauseStored = useRef<string | null>(null);

  const setTitleEditing = (editing: boolean) => {
    if (!editing) {
      clearTimeout(pauseTimer.current);
      pauseStored.current = null;
    }
    dispatch({ type: "editing", on: editing });
  };

  const storeAtPause = () => {
    const current = widget.current.current;
    const { editing, saving, draft } = read();
    const text = draft.text.trim();
    if (!current || !editing || saving || text === "" || text === (pauseStored.current ?? current.title)) return;
    pauseStored.current = text;
    api
      .updateTitle(current.id, text, draft.document ?? documentFromText(text))
      .catch((error: unknown) => showError(`名称未保存：${failureText(error)}`));
  };

  const setDraft = (draft: TitleDraft) => {
    dispatch({ type: "draft", draft });
    clearTimeout(pauseTimer.current);
    pauseTimer.current = setTimeout(storeAtPause, TITLE_PAUSE_MS);
  };

  const cancel = () => {
    const current = widget.current.current;
    const stored = pauseStored.current;
    setTitleEditing(false);
    if (!current || stored === null || stored === current.title) return;
    api
      .updateTitle(current.id, current.title, tasks.formats[`${current.id}:title`] ?? documentFromText(current.title))
      .catch((error: unknown) => showError(`名称未恢复：${failureText(error)}`));
  };

  const startTitleEdit = useCallback(() => {
    const current = widget.current.current;
    if (!current) return;
    dispatch({ type: "start", draft: { text: current.title, document: tasks.formats[`${current.id}:title`] ?? null } });
  }, [tasks.formats, widget]);

  useEffect(() => {
    if (!record || !isNew || startedNewEdit.current) return;
    startedNewEdit.current = true;
    startTitleEdit();
  }, [record, isNew, startTitleEdit]);

  const commitTitle = useCallback(
    async (enter: boolean) => {
      const current = widget.current.current;
      const { editing, saving, draft } = read();
      if (!current || !editing || saving) return;
      clearTimeout(pauseTimer.current);
      const text = draft.text.trim();
      if (text === "") {
        cancel();
        return;
      }
      const edited = draft.document;
      const next = enter ? fieldAfterTitle(current.kind) : null;
      // What is typed after Enter is for the next field, which takes the
      // focus once the title is saved.
      const endHold = next ? holdKeys() : null;
      dispatch({ type: "saving", on: true });
      try {
        await api.updateTitle(current.id, text, edited ?? documentFromText(text));
        if (edited) tasks.setFormat(`${current.id}:title`, edited);
        widget.patch({ title: text });
        setTitleEditing(false);
        showError("");
        getCurrentWindow()
          .setTitle(text)
          .catch((error: unknown) => showError(failureText(error)));
        if (next) {
          requestAnimationFrame(() => {
            document.querySelector<HTMLElement>(next)?.focus();
            endHoldAtFieldFocus(endHold!);
          });
        }
      } catch (error) {
        endHold?.();
        showError(`名称未保存：${failureText(error)}`);
      } finally {
        dispatch({ type: "saving", on: false });
      }
    },
    [api, cancel, showError, tasks, widget],
  );

  return {
    editing: state.editing,
    saving: state.saving,
    draft: state.draft,
    isEditing: () => read().editing,
    isSaving: () => read().saving,
    setDraft,
    setEditing: setTitleEditing,
    start: startTitleEdit,
    commit: commitTitle,
    cancel,
  };
}
