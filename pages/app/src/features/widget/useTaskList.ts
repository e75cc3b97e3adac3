// The task list's reads and the completion of a task: a long list read in
// pages of which only the latest load applies, and the short feedback a
// completed task shows.
import { type RefObject, useCallback, useEffect, useRef } from "react";
import type { PageApi } from "../../shared/pageApi";
import type { TaskRecord, TextFormats } from "../../shared/records";
import { widgetCommands } from "./api";
import type { Loaded } from "./useWidgetTasks";
import { failureText } from "../../shared/shell/failureText";

const FEEDBACK_MS = 260;
// A long list arrives in pages: a first one for the view, then larger ones,
// each short enough to read and decode without holding up other windows.
const FIRST_PAGE = 200;
const PAGE = 5000;


type Latest = RefObject<{ api: PageApi; componentId: string; showError(text: string): void }>;

// The pages after `first`, joined to it; null once `current` says a newer
// load has begun. Each page starts after the last task of the one before, so
// a task deleted meanwhile moves no other out of both; a task that moved
// between two pages is kept once.
async function readRest(componentId: string, first: TaskRecord[], current: () => boolean) {
  const list = [...first];
  const seen = new Set(first.map((task) => task.id));
  for (let after = first[first.length - 1]; ; ) {
    const page = await widgetCommands.listTaskPage(componentId, after, PAGE);
    if (!current()) return null;
    for (const task of page) {
      if (seen.has(task.id)) continue;
      seen.add(task.id);
      list.push(task);
    }
    if (page.length < PAGE) return list;
    after = page[page.length - 1];
  }
}

// The list as loads replace it; a load applies only while `loadNumber` is
// still the one it raised it to.
export interface ListRefs {
  tasks: RefObject<TaskRecord[]>;
  formats: RefObject<TextFormats>;
  loadNumber: RefObject<number>;
}

// The first load with the component, or a reload of tasks and formats.
export async function loadTasks(
  { tasks, formats, loadNumber }: ListRefs,
  latest: Latest,
  rerender: () => void,
  withComponent: boolean,
): Promise<Loaded | null> {
  const { api, componentId } = latest.current;
  const number = ++loadNumber.current;
  const current = () => number === loadNumber.current;
  try {
    const [component, first, stored] = await Promise.all([
      withComponent ? api.getComponent(componentId) : undefined,
      widgetCommands.listTaskPage(componentId, null, FIRST_PAGE),
      api.textFormats(componentId),
    ]);
    if (!current()) return null;
    formats.current = stored ?? {};
    const whole = first.length < FIRST_PAGE ? null : readRest(componentId, first, current);
    // The first screens show at once where that hides nothing shown now;
    // a reload of a longer list swaps it when the whole list is there.
    if (whole === null || tasks.current.length <= first.length) {
      tasks.current = first;
      rerender();
    }
    if (whole === null) return { component, tasks: first, formats: formats.current };
    const finished = whole.then((list) => {
      if (list === null || !current()) return null;
      tasks.current = list;
      rerender();
      return list;
    });
    if (withComponent) {
      // The widget opens with its first rows; the rest follows.
      finished.catch((error: unknown) => {
        if (current()) latest.current.showError(failureText(error));
      });
      return { component, tasks: first, formats: formats.current };
    }
    const list = await finished;
    return list === null ? null : { component, tasks: list, formats: formats.current };
  } catch (error) {
    if (!current()) return null;
    throw error;
  }
}

export function useCompletion(latest: Latest, reload: () => Promise<unknown>, rerender: () => void) {
  const completing = useRef(new Set<string>());
  const feedback = useRef<{ taskId: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  useEffect(() => () => clearTimeout(feedback.current?.timer), []);

  const toggleCompleted = useCallback(
    async (task: TaskRecord) => {
      if (completing.current.has(task.id)) return;
      completing.current.add(task.id);
      rerender();
      const { api, showError } = latest.current;
      try {
        await api.setTaskCompleted(task.id, task.completedAt === null);
        await reload();
        showError("");
        if (feedback.current) clearTimeout(feedback.current.timer);
        feedback.current = {
          taskId: task.id,
          timer: setTimeout(() => {
            feedback.current = null;
            rerender();
          }, FEEDBACK_MS),
        };
      } catch (error) {
        showError(failureText(error));
      } finally {
        completing.current.delete(task.id);
        rerender();
      }
    },
    [reload],
  );

  return { completing, feedback, toggleCompleted };
}
