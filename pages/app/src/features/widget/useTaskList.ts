// The task list's reads and the completion of a task: a long list read in
// pages of which only the latest load applies, and the short feedback a
// completed task shows.
import { type RefObject, useCallback, useEffect, useRef } from "react";
import type { PageApi } from "../../shared/pageApi";
import type { TaskRecord } from "../../shared/records";
import type { TaskEditAction, TaskEditsState } from "./taskEditsState";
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

// The first load with the component, or a reload of tasks and formats; it
// applies only while no later load began.
export async function loadTasks(
  read: () => TaskEditsState,
  dispatch: (action: TaskEditAction) => void,
  latest: Latest,
  withComponent: boolean,
): Promise<Loaded | null> {
  const { api, componentId } = latest.current;
  dispatch({ type: "loadStarted" });
  const loadNumber = read().loadNumber;
  const current = () => loadNumber === read().loadNumber;
  try {
    const [component, first, stored] = await Promise.all([
      withComponent ? api.getComponent(componentId) : undefined,
      widgetCommands.listTaskPage(componentId, null, FIRST_PAGE),
      api.textFormats(componentId),
    ]);
    if (!current()) return null;
    const formats = stored ?? {};
    const whole = first.length < FIRST_PAGE ? null : readRest(componentId, first, current);
    // The first screens show at once where that hides nothing shown now;
    // a reload of a longer list swaps it when the whole list is there.
    const showFirst = whole === null || read().tasks.length <= first.length;
    dispatch({ type: "listed", loadNumber, formats, tasks: showFirst ? first : undefined });
    if (whole === null) return { component, tasks: first, formats };
    const finished = whole.then((list) => {
      if (list === null || !current()) return null;
      dispatch({ type: "listed", loadNumber, tasks: list });
      return list;
    });
    if (withComponent) {
      // The widget opens with its first rows; the rest follows.
      finished.catch((error: unknown) => {
        if (current()) latest.current.showError(failureText(error));
      });
      return { component, tasks: first, formats };
    }
    const list = await finished;
    return list === null ? null : { component, tasks: list, formats };
  } catch (error) {
    if (!current()) return null;
    throw error;
  }
}

export function useCompletion(
  dispatch: (action: TaskEditAction) => void,
  read: () => TaskEditsState,
  latest: Latest,
  reload: () => Promise<unknown>,
) {
  // The timer of the feedback shown; only its end is of any concern.
  const feedbackTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(feedbackTimer.current), []);

  return useCallback(
    async (task: TaskRecord) => {
      if (read().completing.has(task.id)) return;
      dispatch({ type: "completing", taskId: task.id, on: true });
      const { api, showError } = latest.current;
      try {
        await api.setTaskCompleted(task.id, task.completedAt === null);
        await reload();
        showError("");
        clearTimeout(feedbackTimer.current);
        dispatch({ type: "feedback", taskId: task.id });
        feedbackTimer.current = setTimeout(() => dispatch({ type: "feedback", taskId: null }), FEEDBACK_MS);
      } catch (error) {
        showError(failureText(error));
      } finally {
        dispatch({ type: "completing", taskId: task.id, on: false });
      }
    },
    [reload],
  );
}
