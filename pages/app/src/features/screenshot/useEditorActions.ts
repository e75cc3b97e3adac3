// What ends or leaves the editor: copying, pinning, saving, storing in a
// project, cancelling, taking a window, and the keys that do so.
import { type RefObject, useRef, useState } from "react";
import { save } from "../../shared/shell/dialog";
import { type CaptureSession, type FinishAction, type FinishedImage, screenshotApi } from "./api";
import { type Annotation, type History, type Rect, drawBase, exportSelection, redo, toPixels, undo } from "./canvas";
import type { Gesture } from "./editorModel";
import { type Shown, loadImage } from "./useCapture";
import { useEnterCopy } from "./useEnterCopy";
import { isTyping, useEditorKeys } from "./useEditorKeys";
import { failureText } from "../../shared/shell/failureText";

const ATTACHED_PREFIX = "图片已保存到项目，关闭截图时遇到问题。";

// "Nimbrett待办_截图_2026-12-19T09-20-16-123Z.png"
export function defaultSaveName(now: Date): string {
  return `Nimbrett待办_截图_${now.toISOString().replace(/[:.]/g, "-")}.png`;
}

export const withPngExtension = (path: string) => (/\.png$/i.test(path) ? path : `${path}.png`);

export interface ActionContext {
  captureId: RefObject<string>;
  gesture: RefObject<Gesture | null>;
  base: RefObject<HTMLCanvasElement | null>;
  shown: Shown | null;
  display: Shown | null;
  selection: Rect | null;
  history: History;
  editable: boolean;
  drafting: boolean;
  commitText: () => History;
  setStatus: (text: string) => void;
  setPreview: (annotation: Annotation | null) => void;
  setHistory: (update: (history: History) => History) => void;
  showWindow: (shown: Shown) => void;
}

// The project picker of "存到项目": the project and task chosen, and the
// button that takes the focus back when it closes.
function useProjectPicker(c: ActionContext) {
  const [pickerOpen, setPickerOpen] = useState(false);
  const [project, setProject] = useState("");
  const [task, setTask] = useState("");
  const pickerButton = useRef<HTMLButtonElement>(null);

  const openPicker = () => {
    c.commitText();
    setPickerOpen(true);
    c.setStatus("");
  };

  // The project and task the capture was started for are chosen at first.
  const aim = (target: CaptureSession["target"]) => {
    setProject(target?.componentId ?? "");
    setTask(target?.taskId ?? "");
  };

  const chooseProject = (id: string) => {
    setProject(id);
    setTask("");
  };

  const closePicker = () => {
    setPickerOpen(false);
    pickerButton.current?.focus();
  };

  return { pickerOpen, pickerButton, project, task, aim, chooseProject, setTask, openPicker, closePicker };
}

export function useEditorActions(c: ActionContext) {
  const [busy, setBusy] = useState(false);
  const [attached, setAttached] = useState(false);
  const picker = useProjectPicker(c);
  const { pickerOpen, project, task } = picker;
  const windowRequest = useRef(0);
  const windowPending = useRef(false);
  const { captureId, setStatus } = c;

  // The selection as a PNG of the page's own, with the marks of `list`.
  const exportImage = (list: Annotation[]): string => {
    const { shown, selection } = c;
    if (!shown || !c.base.current || !selection) throw new Error("请先选择截图区域");
    // The base already shows every committed mark; only a text still being
    // typed has to be drawn into it first.
    if (list !== c.history.present) drawBase(c.base.current, shown.image, shown.width, shown.height, list);
    return exportSelection(c.base.current, selection, shown.width, shown.height);
  };

  // A selection of the frozen screen without marks is the grabbed image's
  // own pixels: the native side cuts them out, and the page encodes nothing.
  const grabbedArea = (list: Annotation[]) => {
    const { shown, selection } = c;
    if (list.length > 0 || !shown || shown !== c.display || !selection) return null;
    return toPixels(selection, shown.width, shown.height, shown.image.naturalWidth, shown.image.naturalHeight);
  };

  const finishedImage = (): FinishedImage => {
    const list = c.commitText().present;
    const crop = grabbedArea(list);
    if (!crop) return { imageDataUrl: exportImage(list) };
    if (crop.width < 1 || crop.height < 1) throw new Error("请先选择截图区域");
    return { crop };
  };

  const run = async (work: () => Promise<void>) => {
    if (!c.editable || busy || c.gesture.current) return;
    setBusy(true);
    setStatus("");
    try {
      await work();
    } catch (error) {
      setStatus(failureText(error));
    } finally {
      setBusy(false);
    }
  };

  const finish = (action: FinishAction) =>
    run(async () => {
      const image = finishedImage();
      if (action !== "save") {
        await screenshotApi.finish(image, action);
        return;
      }
      const path = await save({
        title: "保存截图",
        defaultPath: defaultSaveName(new Date()),
        filters: [{ name: "PNG 图片", extensions: ["png"] }],
      });
      if (path) await screenshotApi.finish(image, "save", withPngExtension(path));
    });

  // A stored image is never stored twice: after it only the cancel remains.
  const attach = () =>
    run(async () => {
      if (!attached) {
        const url = exportImage(c.commitText().present);
        if (!project) throw new Error("请选择要保存到的项目");
        await screenshotApi.attach(url, project, task);
        setAttached(true);
      }
      try {
        await screenshotApi.cancel(captureId.current);
      } catch (error) {
        throw new Error(ATTACHED_PREFIX + failureText(error));
      }
    });

  const cancel = async () => {
    if (busy && !windowPending.current) return;
    windowRequest.current += 1;
    windowPending.current = false;
    c.gesture.current = null;
    c.setPreview(null);
    setBusy(true);
    try {
      await screenshotApi.cancel(captureId.current);
    } catch (error) {
      setStatus(failureText(error));
      setBusy(false);
    }
  };

  const captureWindow = async (id: number) => {
    const { display } = c;
    if (!display) return;
    const request = ++windowRequest.current;
    windowPending.current = true;
    setBusy(true);
    setStatus("");
    try {
      const reply = await screenshotApi.window(id, captureId.current);
      const image = await loadImage(reply.imageDataUrl);
      if (request !== windowRequest.current) return;
      const ratio = display.image.naturalWidth / display.width;
      c.showWindow({ image, width: reply.pixelWidth / ratio, height: reply.pixelHeight / ratio });
    } catch (error) {
      if (request === windowRequest.current) setStatus(failureText(error));
    } finally {
      if (request === windowRequest.current) {
        windowPending.current = false;
        setBusy(false);
      }
    }
  };

  // What an Enter copies without this page: what it would copy here, where
  // nothing else takes the key first.
  useEnterCopy(
    captureId,
    () => {
      if (!c.editable || busy || pickerOpen || c.gesture.current || c.drafting) return null;
      if (isTyping(document.activeElement)) return null;
      const crop = grabbedArea(c.history.present);
      return crop && crop.width >= 1 && crop.height >= 1 ? crop : null;
    },
    ({ error }) => {
      // As a copy begun here shows, and ends when it failed.
      setBusy(error === null);
      setStatus(error ?? "");
    },
  );

  useEditorKeys({
    busy,
    pickerOpen,
    windowPending,
    cancel,
    copy: () => void finish("copy"),
    undo: (again) => {
      c.commitText();
      c.setHistory((h) => (again ? redo(h) : undo(h)));
    },
  });

  return { ...picker, busy, attached, finish, attach, cancel, captureWindow };
}
