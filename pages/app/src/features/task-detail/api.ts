// The commands of the task detail window. Each call resolves with the
// command's answer and rejects with its failure text unchanged.
import type { ComponentRecord, TaskRecord } from "../../shared/records";
import { emit, invoke } from "../../shared/shell/client";

export const taskDetailApi = {
  getTask: (taskId: string) => invoke<TaskRecord>("get_task", { taskId }),
  getComponent: (componentId: string) => invoke<ComponentRecord>("get_component", { componentId }),
  updateTaskDetails: (taskId: string, description: string, notes: string) =>
    invoke<TaskRecord>("update_task_details", { taskId, description, notes }),
  currentTarget: () => invoke<string | null>("current_task_detail_target"),
  // Gives up a pending exit; nothing the page could do about its failure.
  cancelQuit: () => void invoke<null>("cancel_application_quit").catch(() => {}),
  announceSaved: (taskId: string, componentId: string) =>
    void emit("task-details-updated", { taskId, componentId }).catch(() => {}),
};
