// The rows of a task list: a checkbox, the text or its editor, and in a
// project the button to the task's details. Only the rows in and near the
// scrolled view are rendered.
import type { RefObject } from "react";
import type { TaskRecord } from "../../shared/records";
import { EditorField } from "../../shared/rich-text/lazyEditor";
import { RichTextView } from "../../shared/rich-text/RichTextView";
import { VisibleItems } from "../../shared/visible-rows/VisibleRows";
import type { WidgetTasks } from "./useWidgetTasks";

interface TaskRowsProps {
  list: TaskRecord[];
  tasks: WidgetTasks;
  project: boolean;
  scroller: RefObject<HTMLElement | null>;
}

const taskKey = (task: TaskRecord) => task.id;

export function TaskRows({ list, tasks, project, scroller }: TaskRowsProps) {
  return (
    <VisibleItems
      items={list}
      keyOf={taskKey}
      render={(task) => <TaskRow key={task.id} task={task} tasks={tasks} project={project} />}
      scroller={scroller}
    />
  );
}

function TaskRow({ task, tasks, project }: { task: TaskRecord; tasks: WidgetTasks; project: boolean }) {
  const completed = task.completedAt !== null;
  const edit = tasks.edit?.taskId === task.id ? tasks.edit : null;
  const classes = [
    "task-row",
    completed && "is-completed",
    project && "has-detail-entry",
    tasks.feedbackId === task.id && "is-status-feedback",
  ].filter(Boolean);
  const withDetails = task.description !== "" || task.notes !== "";

  return (
    <div className={classes.join(" ")} data-task-id={task.id}>
      <button
        type="button"
        className="task-checkbox"
        aria-label={completed ? "标记为未完成" : "标记为完成"}
        aria-pressed={completed}
        disabled={tasks.isCompleting(task.id)}
        onClick={(event) => {
          event.stopPropagation();
          void tasks.toggleCompleted(task);
        }}
      >
        {completed && (
          <svg viewBox="0 0 12 12" aria-hidden="true">
            <path d="M2.5 6.2 5 8.5l4.5-5" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
          </svg>
        )}
      </button>
      {edit ? (
        <div className="task-input">
          <EditorField
            waiting={<RichTextView document={edit.document} text={edit.text} />}
            key={edit.token}
            text={edit.text}
            document={edit.document}
            label={project ? "子项目名称" : "待办内容"}
            compact
            autoFocus
            disabled={tasks.isSaving(task.id)}
            onChange={(text, document) => tasks.change(task.id, text, document)}
            onBlur={() => void tasks.commit(task.id, false)}
            onSubmit={() => void tasks.commit(task.id, true)}
            onCancel={() => void tasks.cancel(task.id)}
          />
        </div>
      ) : (
        <button
          type="button"
          className="task-text"
          data-task-text={task.id}
          onClick={(event) => {
            event.stopPropagation();
            tasks.startEdit(task.id);
          }}
          onKeyDown={(event) => {
            if (event.key === "F2") tasks.startEdit(task.id);
          }}
        >
          {task.content === "" ? (
            "未命名"
          ) : (
            <RichTextView document={tasks.formats[`${task.id}:content`]} text={task.content} />
          )}
        </button>
      )}
      {project && (
        <button
          type="button"
          className={`task-detail-entry${withDetails ? " has-content" : ""}`}
          title="子项目说明与备注"
          aria-label={`查看 ${task.content || "子项目"} 的说明与备注`}
          disabled={edit !== null || task.content === ""}
          onClick={(event) => {
            event.stopPropagation();
            void tasks.openDetail(task, event.currentTarget);
          }}
        >
          <svg viewBox="0 0 16 16" aria-hidden="true">
            <path d="M4 2.5h5l3 3v8H4z M9 2.5v3h3 M6 8.5h4 M6 11h4" fill="none" stroke="currentColor" strokeWidth="1.2" />
          </svg>
        </button>
      )}
    </div>
  );
}
