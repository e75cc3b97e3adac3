// The widget window's own ways: its blur, the borders the settings show or
// hide for every widget, closing the component, and the save routine an
// update runs first.
import { type RefObject, useEffect, useRef, useState } from "react";
import type { ComponentMenuOwner } from "../../shared/component-menu/useComponentMenuOwner";
import { fadeOutThen } from "../../shared/motion/motion";
import { onNativeEvent } from "../../shared/nativeEvents";
import type { PageApi } from "../../shared/pageApi";
import { useUpdateSaveGuard } from "../../shared/update-guard/useUpdateSaveGuard";
import { type ExitDraft, typingQuiet, useExitSave } from "./useExitSave";
import { widgetCommands } from "./api";
import type { Chain } from "./chain";
import type { NoteBody } from "./useNoteBody";
import type { StateSave } from "./useStateSave";
import type { WidgetRecord } from "./useWidgetRecord";
import type { WidgetTasks } from "./useWidgetTasks";
import type { WidgetTitle } from "./useWidgetTitle";
import { failureText } from "../../shared/shell/failureText";

const SAVE_WAIT_STEP_MS = 40;
const SAVE_WAIT_LIMIT_MS = 10_000;

// Run before an update installs; fails with the text that tells the user
// what is still unsaved.
export type SaveRoutine = () => Promise<void>;

// The page's own blur, so nothing is evaluated into it as its window loses
// the focus. The native menu and a colour field's chooser take the focus
// from the window too: the menu acts for the page, and blurring the field
// or closing the popover that holds it would close the chooser again. The
// focus comes back once the chooser has closed, and the field gives it up
// then.
// Keys typed just before the focus left may reach the page after the
// window's blur: the field keeps the focus until the typing is quiet, so
// they still land in it and the edit is saved whole.
export function usePageBlur(menu: ComponentMenuOwner, closeSettings: () => void) {
  const menuNow = useRef(menu);
  menuNow.current = menu;
  useEffect(() => {
    let chooserField: HTMLInputElement | null = null;
    let leaving = 0;
    let ended = false;
    // Not capturing listeners: a field's own blur and focus do not bubble.
    const left = () => {
      const active = document.activeElement;
      if (active instanceof HTMLInputElement && active.type === "color") {
        chooserField = active;
        return;
      }
      if (menuNow.current.nativePending()) return;
      const ticket = ++leaving;
      void typingQuiet().then(() => {
        if (ended || ticket !== leaving) return;
        (document.activeElement as HTMLElement | null)?.blur?.();
        menuNow.current.close();
        closeSettings();
      });
    };
    const back = () => {
      leaving++;
      chooserField?.blur();
      chooserField = null;
    };
    window.addEventListener("blur", left);
    window.addEventListener("focus", back);
    return () => {
      ended = true;
      window.removeEventListener("blur", left);
      window.removeEventListener("focus", back);
    };
  }, [closeSettings]);
}

export function useBordersVisible(api: PageApi, showError: (text: string) => void) {
  const [bordersVisible, setBordersVisible] = useState(true);
  useEffect(() => {
    api.getComponentBordersVisible().then(
      (visible) => setBordersVisible(visible !== false),
      (error: unknown) => showError(failureText(error)),
    );
    return onNativeEvent<unknown>("component-borders-visible", (visible) => {
      if (typeof visible === "boolean") setBordersVisible(visible);
    });
  }, [api, showError]);
  return bordersVisible;
}

export interface CloseOptions {
  api: PageApi;
  widget: WidgetRecord;
  note: NoteBody;
  showError: (text: string) => void;
  openPrompt: () => void;
  // Closes the prompt or the popover that asked for the close.
  closeSurface: () => void;
}

// Closing the component: archived or closed after the confirmation, which a
// preference can skip.
export function useWidgetClose({ api, widget, note, showError, openPrompt, closeSurface }: CloseOptions) {
  const [closeRunning, setCloseRunning] = useState(false);
  const [closeError, setCloseError] = useState("");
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
      closeSurface();
    } catch (error) {
      showError(failureText(error));
      setCloseError(failureText(error));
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
        openPrompt();
      }
    } catch (error) {
      showError(failureText(error));
    }
  };

  return { closeRunning, closeError, closeComponent, requestClose };
}

export interface SaveRoutineParts {
  widget: WidgetRecord;
  title: WidgetTitle;
  tasks: WidgetTasks;
  note: NoteBody;
  stateSave: StateSave;
  dateChain: Chain;
  operations: Chain;
  errorNow: RefObject<string>;
  onSaveRoutine?: (routine: SaveRoutine) => void;
}

async function waitWhileSaving(busy: () => boolean): Promise<void> {
  const deadline = Date.now() + SAVE_WAIT_LIMIT_MS;
  while (busy()) {
    if (Date.now() >= deadline) throw "仍有内容正在保存，请稍后重试";
    await new Promise((resolve) => setTimeout(resolve, SAVE_WAIT_STEP_MS));
  }
}

// Everything still open is saved; what cannot be fails the routine with why.
export function useSaveRoutine(p: SaveRoutineParts) {
  const { widget, title, tasks, note, stateSave, dateChain, errorNow, onSaveRoutine } = p;
  const routine = useRef<SaveRoutine>(null!);
  routine.current = async () => {
    const current = widget.current.current;
    if (!current) throw "组件尚未读取完成";
    const busy = () => title.isSaving() || tasks.busy();
    await waitWhileSaving(busy);
    await Promise.all([stateSave.idle(), dateChain.idle(), p.operations.idle()]);
    await title.commit(false);
    await tasks.commitOpenEdit();
    if (current.kind === "note") await note.saveNow();
    await Promise.resolve();
    await waitWhileSaving(busy);
    if (title.isEditing()) throw "组件名称未保存，请先处理保存提示";
    if (tasks.hasUnsavedDraft()) throw "待办内容未保存，请先处理保存提示";
    if (stateSave.currentError()) throw stateSave.currentError();
    if (errorNow.current.startsWith("日期未保存")) throw errorNow.current;
  };
  useEffect(() => {
    onSaveRoutine?.(() => routine.current());
  }, [onSaveRoutine]);
  useUpdateSaveGuard(() => routine.current());
  useExitSave(
    () => routine.current(),
    () => {
      const current = widget.current.current;
      const drafts: ExitDraft[] = tasks.unsavedTexts().map(({ taskId, text }) => ({ kind: "task", id: taskId, text }));
      const body = note.unsaved();
      if (current?.kind === "note" && body !== null) drafts.push({ kind: "note", id: current.id, text: body });
      return drafts;
    },
  );
}
