// A project's start and due dates: each change is stored with both dates, one
// after the other in the order made, and Enter in the due date goes on to
// the tasks.
import { useRef } from "react";
import type { PageApi } from "../../shared/pageApi";
import { createChain } from "./chain";
import type { WidgetRecord } from "./useWidgetRecord";
import type { WidgetTasks } from "./useWidgetTasks";
import { afterDueDate } from "./widgetModel";
import { failureText } from "../../shared/shell/failureText";

interface DateOptions {
  api: PageApi;
  widget: WidgetRecord;
  tasks: WidgetTasks;
  showError: (text: string) => void;
}

export function useProjectDates({ api, widget, tasks, showError }: DateOptions) {
  const dateChain = useRef(createChain()).current;

  const commitDate = (field: "startDate" | "dueDate", value: string | null) => {
    const current = widget.patch({ [field]: value });
    if (!current) return;
    const { id, startDate, dueDate } = current;
    return dateChain.run(() => api.updateProjectDates(id, startDate, dueDate)).catch((error: unknown) => {
      showError(`日期未保存：${failureText(error)}`);
      throw error;
    });
  };

  const dueEnter = () => {
    const next = afterDueDate(tasks.tasks);
    if ("edit" in next) tasks.startEdit(next.edit);
    else void tasks.create(null);
  };

  return { dateChain, commitDate, dueEnter };
}
