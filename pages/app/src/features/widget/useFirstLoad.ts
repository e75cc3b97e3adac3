// The page's one load of its component with the tasks, the note body and the
// title; a reload of the tasks alone follows every change.
import { useEffect, useState } from "react";
import type { NoteBody } from "./useNoteBody";
import type { WidgetRecord } from "./useWidgetRecord";
import type { WidgetTasks } from "./useWidgetTasks";
import type { WidgetTitle } from "./useWidgetTitle";
import { firstLoad } from "./widgetModel";
import { failureText } from "../../shared/shell/failureText";

interface FirstLoadOptions {
  widget: WidgetRecord;
  tasks: WidgetTasks;
  note: NoteBody;
  title: WidgetTitle;
  showError: (text: string) => void;
}

export function useFirstLoad({ widget, tasks, note, title, showError }: FirstLoadOptions) {
  const [loadError, setLoadError] = useState("");
  useEffect(() => {
    tasks.load(true).then(
      (loaded) => {
        const first = firstLoad(loaded);
        if (!first) return;
        widget.replace(first.component);
        note.setInitial(first.body.text, first.body.document);
        title.setDraft(first.title);
        showError("");
      },
      (error: unknown) => setLoadError(failureText(error)),
    );
  }, []);
  return { loadError };
}
