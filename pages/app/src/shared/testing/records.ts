// Records as the native side answers them, for page tests: a plain open
// to-do list unless the test says otherwise.
import type { LauncherSettings } from "../launcher/settings";
import type { ComponentRecord, TaskRecord } from "../records";

export function componentRecord(fields: Partial<ComponentRecord> = {}): ComponentRecord {
  return {
    id: "todo-1",
    kind: "daily",
    title: "今日",
    positionX: null,
    positionY: null,
    width: null,
    height: null,
    expandedHeight: null,
    collapsed: false,
    locked: false,
    appearance: {},
    startDate: null,
    dueDate: null,
    body: "",
    closedAt: null,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    contentUpdatedAt: null,
    ...fields,
  };
}

// An open task of the list `componentId`, named after its id unless the test
// says otherwise.
export function taskRecord(id: string, componentId: string, fields: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id,
    componentId,
    content: `任务 ${id}`,
    description: "",
    notes: "",
    sortOrder: 0,
    completedAt: null,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    ...fields,
  };
}

// Launcher settings as the native side answers them once a user has set them.
export const STORED_LAUNCHER_SETTINGS: LauncherSettings = {
  side: "left",
  autoHide: true,
  hideDelay: 600,
  opacity: 0.5,
  fontSize: 14,
  orbSize: 56,
  reduceMotion: false,
  anchorY: 0.25,
};
