// The dialog that stores the capture with a project or one of its tasks.
import { useEffect, useRef, useState } from "react";
import type { ComponentRecord, TaskRecord } from "../../shared/records";
import { ScreenshotIcon } from "./ScreenshotIcon";
import { screenshotApi } from "./api";
import { failureText } from "../../shared/shell/failureText";

interface PickerProps {
  // The capture's own project, listed even when closed.
  target: string;
  project: string;
  task: string;
  busy: boolean;
  attached: boolean;
  onProject(id: string): void;
  onTask(id: string): void;
  onError(text: string): void;
  onConfirm(): void;
  onClose(): void;
}

export function ProjectPicker({ target, project, task, busy, attached, ...on }: PickerProps) {
  const [projects, setProjects] = useState<ComponentRecord[] | null>(null);
  const [tasks, setTasks] = useState<TaskRecord[] | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const { onError } = on;

  useEffect(() => {
    root.current?.querySelector<HTMLElement>("select, button")?.focus();
    let live = true;
    screenshotApi
      .projects()
      .then((items) => {
        if (live) setProjects(items.filter((i) => i.kind === "project" && (!i.closedAt || i.id === target)));
      })
      .catch((error: unknown) => live && onError(failureText(error)));
    return () => {
      live = false;
    };
  }, [target, onError]);

  useEffect(() => {
    setTasks(null);
    if (!project) return;
    let live = true;
    screenshotApi
      .tasks(project)
      .then((list) => live && setTasks(list))
      .catch((error: unknown) => live && onError(failureText(error)));
    return () => {
      live = false;
    };
  }, [project, onError]);

  const projectsLoading = projects === null;
  const tasksLoading = project !== "" && tasks === null;
  const projectListed = projects?.some((p) => p.id === project) ?? false;
  const taskListed = task === "" || (tasks?.some((t) => t.id === task) ?? false);
  const canConfirm = !busy && projectListed && !projectsLoading && !tasksLoading && taskListed;

  return (
    <div ref={root} className="screenshot-picker" role="dialog" aria-label="保存到项目" data-screenshot-ui>
      <div className="screenshot-picker-head">
        <small>保存截图</small>
        <h2>保存到项目</h2>
        <button type="button" aria-label="关闭项目选择" disabled={busy} onClick={on.onClose}>
          <ScreenshotIcon name="close" />
        </button>
      </div>
      <label>
        项目
        <select value={project} disabled={busy} onChange={(e) => on.onProject(e.target.value)}>
          <option value="">{projectsLoading ? "正在读取项目…" : "选择项目"}</option>
          {project && !projectsLoading && !projectListed && (
            <option value={project} disabled>
              原项目不可用，请重新选择
            </option>
          )}
          {projects?.map((p) => (
            <option key={p.id} value={p.id}>
              {(p.title || "未命名项目") + (p.closedAt ? "（已关闭）" : "")}
            </option>
          ))}
        </select>
      </label>
      <label>
        保存位置
        <select value={task} disabled={busy || !project} onChange={(e) => on.onTask(e.target.value)}>
          <option value="">{tasksLoading ? "正在读取子项目…" : "项目详情"}</option>
          {task && !tasksLoading && !taskListed && (
            <option value={task} disabled>
              原子项目不可用，请重新选择
            </option>
          )}
          {tasks?.map((t) => (
            <option key={t.id} value={t.id}>
              {t.content || "未命名子项目"}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className="screenshot-primary" disabled={!canConfirm} onClick={on.onConfirm}>
        {busy ? "保存中…" : attached ? "已保存，关闭截图" : "保存到此处"}
      </button>
    </div>
  );
}
