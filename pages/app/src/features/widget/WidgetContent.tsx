// What an unfolded widget shows under its header: a to-do list's open and
// completed tasks, a project's dates and tasks, or a note's body.
import { useLayoutEffect, useMemo, useRef, type ReactNode } from "react";
import { DateField } from "../../shared/date-field/DateField";
import { MOTION_EASING, motionAllowed } from "../../shared/motion/motion";
import type { ComponentRecord, RichDocument, TaskRecord } from "../../shared/records";
import { RestingRichTextField } from "../../shared/rich-text/RestingRichTextField";
import type { Appearance } from "./appearance";
import { TaskRows } from "./TaskRows";
import type { WidgetTasks } from "./useWidgetTasks";

interface WidgetContentProps {
  component: ComponentRecord;
  appearance: Appearance;
  tasks: WidgetTasks;
  noteText: string;
  noteDocument: RichDocument | null;
  errorLine: ReactNode;
  onNoteChange(text: string, document: RichDocument): void;
  onNoteBlur(): void;
  onDate(field: "startDate" | "dueDate", value: string | null): unknown;
  onDueEnter(): void;
  onToggleCompleted(): void;
}

// Rows slide from where they were to where a reload put them; rows new to
// the list rise into place (a row merely scrolled into view does not).
function useRowMotion(list: TaskRecord[]) {
  const container = useRef<HTMLDivElement>(null);
  const positions = useRef(new Map<string, number>());
  const known = useRef(new Set<string>());
  useLayoutEffect(() => {
    const root = container.current;
    if (!root) return;
    const rows = [...root.querySelectorAll<HTMLElement>(".task-row")];
    const before = positions.current;
    const listed = known.current;
    const after = new Map<string, number>();
    for (const row of rows) {
      const id = row.dataset.taskId!;
      const top = row.getBoundingClientRect().top;
      after.set(id, top);
      if (!motionAllowed() || typeof row.animate !== "function") continue;
      for (const animation of row.getAnimations?.() ?? []) animation.cancel();
      const old = before.get(id);
      if (old === undefined) {
        if (listed.size === 0 || listed.has(id)) continue;
        row.animate(
          [
            { opacity: 0, transform: "translateY(7px)" },
            { opacity: 1, transform: "none" },
          ],
          { duration: 160, easing: MOTION_EASING },
        );
      } else if (Math.abs(old - top) >= 0.5) {
        row.animate([{ transform: `translateY(${old - top}px)` }, { transform: "none" }], {
          duration: 220,
          easing: MOTION_EASING,
        });
      }
    }
    positions.current = after;
    known.current = new Set(list.map((task) => task.id));
  }, [list]);
  return container;
}

export function WidgetContent(props: WidgetContentProps) {
  const { component, appearance, tasks } = props;
  const rows = useRowMotion(tasks.tasks);
  const project = component.kind === "project";
  // Grouped once per list, so the rows keep their lists between renders.
  const [open, completed] = useMemo(
    () => [tasks.tasks.filter((task) => task.completedAt === null), tasks.tasks.filter((task) => task.completedAt !== null)],
    [tasks.tasks],
  );
  const shown = component.kind === "daily" ? open : tasks.tasks;
  const editing = tasks.edit !== null;
  const anySaving = tasks.tasks.some((task) => tasks.isSaving(task.id));
  const editError = tasks.editError;

  return (
    <div className="widget-content" ref={rows}>
      {component.kind === "note" ? (
        <div className="note-editor">
          <RestingRichTextField
            text={props.noteText}
            document={props.noteDocument}
            label="笔记正文"
            placeholder="输入笔记…"
            onChange={props.onNoteChange}
            onBlur={props.onNoteBlur}
          />
        </div>
      ) : (
        <>
          {project && (
            <div className="project-dates">
              <DateField
                value={component.startDate}
                label="项目开始日期"
                pickerLabel="打开开始日期日历"
                onCommit={(value) => props.onDate("startDate", value)}
                onEnter={() =>
                  document.querySelector<HTMLInputElement>('.project-dates input[aria-label="项目截止日期"]')?.focus()
                }
              />
              <span aria-hidden="true">→</span>
              <DateField
                value={component.dueDate}
                label="项目截止日期"
                pickerLabel="打开截止日期日历"
                onCommit={(value) => props.onDate("dueDate", value)}
                onEnter={props.onDueEnter}
              />
            </div>
          )}
          <TaskRows list={shown} tasks={tasks} project={project} scroller={rows} />
          {shown.length === 0 && !editing && (
            <button
              type="button"
              className="add-first-task"
              disabled={tasks.creating}
              onClick={(event) => {
                event.stopPropagation();
                void tasks.create(null);
              }}
            >
              {project ? "＋ 添加第一个子项目" : "＋ 添加第一条待办"}
            </button>
          )}
          {component.kind === "daily" && completed.length > 0 && (
            <div className={`completed-section${appearance.completedExpanded ? " is-expanded" : ""}`}>
              <button
                type="button"
                className="completed-heading"
                aria-expanded={appearance.completedExpanded}
                onClick={(event) => {
                  event.stopPropagation();
                  props.onToggleCompleted();
                }}
              >
                <svg className="completed-chevron" viewBox="0 0 12 12" aria-hidden="true">
                  <path d="M4.5 2.5 8 6l-3.5 3.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
                </svg>
                <span>已完成</span>
                <span className="completed-count">{completed.length}</span>
              </button>
              <div
                className="completed-expander"
                aria-hidden={!appearance.completedExpanded}
                inert={!appearance.completedExpanded}
              >
                <div>
                  <TaskRows list={completed} tasks={tasks} project={false} scroller={rows} />
                </div>
              </div>
            </div>
          )}
        </>
      )}
      {editError && (
        <p className="task-edit-error" role="alert">
          {editError.message}
          <button
            type="button"
            disabled={!tasks.tasks.some((task) => task.id === editError.taskId)}
            onClick={(event) => {
              event.stopPropagation();
              tasks.startEdit(editError.taskId);
            }}
          >
            继续编辑
          </button>
        </p>
      )}
      {anySaving && <p className="task-status">正在保存名称…</p>}
      {props.errorLine}
    </div>
  );
}
