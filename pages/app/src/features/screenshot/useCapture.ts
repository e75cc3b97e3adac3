// The capture's life on the page: loading the frozen screen, telling the
// native side once it is drawn, and how a failure is reported.
import { useCallback, useEffect, useRef, useState } from "react";
import { type CaptureSession, screenshotApi } from "./api";
import { failureText } from "../../shared/shell/failureText";

export interface Shown {
  image: HTMLImageElement;
  width: number;
  height: number;
}

export function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("截图图像加载失败，请取消后重试"));
    image.src = url;
  });
}

// The window's inner size. A hidden window keeps its old size until it has
// been shown and its resize has reached the page, so until then the page lays
// itself out for `placed`, the size the native side has given the window over
// the captured display: the first frame shown is then already right, and so
// is a press that comes before that resize.
export function usePageSize(placed: { width: number; height: number } | null) {
  const [size, setSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  const [settled, setSettled] = useState(document.visibilityState !== "hidden");
  useEffect(() => {
    const onResize = () => {
      setSize({ width: window.innerWidth, height: window.innerHeight });
      if (document.visibilityState !== "hidden") setSettled(true);
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return !settled && placed ? placed : size;
}

// The element's last non-empty size, `initial` until it has one.
export function useBoxSize(element: HTMLElement | null, initial: { width: number; height: number }) {
  const [size, setSize] = useState(initial);
  useEffect(() => {
    if (!element) return;
    const observer = new ResizeObserver(() => {
      const box = element.getBoundingClientRect();
      if (box.width > 0 && box.height > 0) setSize({ width: box.width, height: box.height });
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return size;
}

// Loads the session and its image, handing both to `onLoaded`. `drawn` is
// called after each draw of the base and reports ready after the first.
// Before the native side acknowledged ready a failure ends the capture;
// afterwards it only shows.
export function useCapture(
  sessionId: string,
  setStatus: (text: string) => void,
  onLoaded: (session: CaptureSession, shown: Shown) => void,
) {
  const captureId = useRef(sessionId);
  const timings = useRef({ loadMs: 0, decodeMs: 0, drawMs: 0, decodedAt: 0 });
  const readySent = useRef(false);
  const readyAcknowledged = useRef(false);
  const failureReported = useRef(false);
  const loaded = useRef(onLoaded);
  loaded.current = onLoaded;

  const fail = useCallback(
    (error: unknown) => {
      const text = failureText(error);
      setStatus(text);
      if (readyAcknowledged.current || failureReported.current) return;
      failureReported.current = true;
      const id = captureId.current;
      screenshotApi.editorFailed(id, text).catch((notifyError: unknown) => {
        const message = `截图准备失败：${text}；无法通知截图服务：${failureText(notifyError)}`;
        setStatus(message);
        console.error(message);
        if (!id) screenshotApi.cancel("").catch((e: unknown) => console.error("无法结束未初始化的截图会话", e));
      });
    },
    [setStatus],
  );

  useEffect(() => {
    let live = true;
    const started = performance.now();
    (async () => {
      const session = await screenshotApi.session(sessionId);
      timings.current.loadMs = performance.now() - started;
      captureId.current = session.id;
      const decodeStart = performance.now();
      const image = await loadImage(session.imageDataUrl);
      timings.current.decodeMs = performance.now() - decodeStart;
      timings.current.decodedAt = performance.now();
      if (!live) return;
      loaded.current(session, { image, width: session.logicalWidth, height: session.logicalHeight });
    })().catch((error: unknown) => live && fail(error));
    return () => {
      live = false;
    };
  }, [sessionId, fail]);

  const drawn = useCallback(() => {
    if (readySent.current) return;
    readySent.current = true;
    timings.current.drawMs = performance.now() - timings.current.decodedAt;
    const { loadMs, decodeMs, drawMs } = timings.current;
    queueMicrotask(() => {
      if (failureReported.current) return;
      screenshotApi
        .editorReady(captureId.current, { loadMs, decodeMs, drawMs })
        .then(() => {
          readyAcknowledged.current = true;
        })
        .catch(fail);
    });
  }, [fail]);

  return { captureId, fail, drawn };
}
