// The screenshot commands the editor and the pin page call. Each entry
// resolves with the command's answer and rejects with its failure text
// unchanged.
import type { ComponentRecord, TaskRecord } from "../../shared/records";
import { invoke } from "../../shared/shell/client";

export interface CaptureTarget {
  componentId: string;
  taskId?: string | null;
}

export interface CapturedWindow {
  id: number;
  title: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CaptureSession {
  id: string;
  mode: CaptureMode;
  imageDataUrl: string;
  pixelWidth: number;
  pixelHeight: number;
  logicalWidth: number;
  logicalHeight: number;
  windows: CapturedWindow[];
  target: CaptureTarget | null;
}

export interface CapturedImage {
  imageDataUrl: string;
  pixelWidth: number;
  pixelHeight: number;
}

export type CaptureMode = "region" | "window" | "fullscreen";
export type FinishAction = "copy" | "save" | "pin";

// What a finish outputs: the page's own PNG, or a rectangle in pixels of the
// captured display that the native side cuts out of its grabbed image.
export interface FinishedCrop {
  x: number;
  y: number;
  width: number;
  height: number;
}
export type FinishedImage = { imageDataUrl: string } | { crop: FinishedCrop };

export interface EditorTimings {
  loadMs: number;
  decodeMs: number;
  drawMs: number;
}

const withId = (sessionId: string) => (sessionId ? { sessionId } : {});

export const screenshotApi = {
  start: (mode: CaptureMode = "region", target?: CaptureTarget) =>
    invoke<null>("screenshot_start", { mode, ...(target ? { target } : {}) }),
  session: (sessionId: string) => invoke<CaptureSession>("screenshot_session", withId(sessionId)),
  editorBooted: () => invoke<null>("screenshot_editor_booted"),
  editorReady: (sessionId: string, timings: EditorTimings) =>
    invoke<null>("screenshot_editor_ready", { sessionId, timings }),
  editorFailed: (sessionId: string, error: string) => invoke<null>("screenshot_editor_failed", { sessionId, error }),
  window: (windowId: number, sessionId: string) =>
    invoke<CapturedImage>("screenshot_capture_window", { windowId, sessionId }),
  finish: (image: FinishedImage, action: FinishAction, savePath?: string) =>
    invoke<null>("screenshot_finish", { ...image, action, ...(savePath ? { savePath } : {}) }),
  enterCopies: (sessionId: string, crop: FinishedCrop | null, seen: number) =>
    invoke<null>("screenshot_enter_copies", { sessionId, crop, seen }),
  cancel: (sessionId: string) => invoke<null>("screenshot_cancel", withId(sessionId)),
  pinImage: (id: string) => invoke<string>("screenshot_pin_image", { id }),
  attach: (imageDataUrl: string, componentId: string, taskId: string) =>
    invoke<unknown>("screenshot_attachment_save", { imageDataUrl, componentId, ...(taskId ? { taskId } : {}) }),
  projects: () => invoke<ComponentRecord[]>("list_launcher_items"),
  tasks: (componentId: string) => invoke<TaskRecord[]>("list_tasks", { componentId }),
};

