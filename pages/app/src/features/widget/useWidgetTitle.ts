// The widget's title while it is edited: the draft kept outside the render,
// the save that commits it, and after Enter the focus on the next field.
import { type RefObject, useCallback, useEffect, useRef, useState } from "react";
import type { PageApi } from "../../shared/pageApi";
import type { ComponentRecord, RichDocument } from "../../shared/records";
import { documentFromText } from "../../shared/rich-text/document";
import { endHoldAtFieldFocus, holdKeys } from "../../shared/rich-text/keyHold";
import { getCurrentWindow } from "../../shared/shell/window";
import { fieldAfterTitle } from "./widgetModel";
import type { WidgetRecord } from "./useWidgetRecord";
import type { WidgetTasks } from "./useWidgetTasks";
import { failureText } from "../../shared/shell/failureText";

export interface WidgetTitle {
  editing: boolean;
  saving: boolean;
  draft: RefObject<{ text: string; document: RichDocument | null }>;
  // As they are now, for the save routine.
  editingNow: RefObject<boolean>;
  savingNow: RefObject<boolean>;
  setEditing(editing: boolean): void;
  start(): void;
  commit(enter: boolean): Promise<void>;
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
  const [titleEditing, setTitleEditingState] = useState(false);
  const titleEditingNow = useRef(false);
  const titleDraft = useRef({ text: "", document: null as RichDocument | null });
  const [titleSaving, setTitleSaving] = useState(false);
  const titleSavingNow = useRef(false);
  const startedNewEdit = useRef(false);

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
      const next = enter ? fieldAfterTitle(current.kind) : null;
      // What is typed after Enter is for the next field, which takes the
      // focus once the title is saved.
      const endHold = next ? holdKeys() : null;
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
        titleSavingNow.current = false;
        setTitleSaving(false);
      }
    },
    [api, showError, tasks, widget],
  );

  return {
    editing: titleEditing,
    saving: titleSaving,
    draft: titleDraft,
    editingNow: titleEditingNow,
    savingNow: titleSavingNow,
    setEditing: setTitleEditing,
    start: startTitleEdit,
    commit: commitTitle,
  };
}
