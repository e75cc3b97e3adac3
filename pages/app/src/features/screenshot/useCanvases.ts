// The two canvases under the editor: the base with the image and every
// committed mark, redrawn when they change, and the preview of the mark being
// drawn over it.
import { useLayoutEffect, useRef } from "react";
import { type Annotation, drawBase, drawPreview } from "./canvas";
import type { Shown } from "./useCapture";

export function useCanvases(
  shown: Shown | null,
  marks: Annotation[],
  preview: Annotation | null,
  fail: (error: unknown) => void,
  drawn: () => void,
) {
  const base = useRef<HTMLCanvasElement>(null);
  const previewCanvas = useRef<HTMLCanvasElement>(null);

  useLayoutEffect(() => {
    if (!shown || !base.current) return;
    try {
      drawBase(base.current, shown.image, shown.width, shown.height, marks);
    } catch (error) {
      fail(error);
      return;
    }
    drawn();
  }, [shown, marks, fail, drawn]);

  useLayoutEffect(() => {
    if (!shown || !base.current || !previewCanvas.current) return;
    try {
      drawPreview(previewCanvas.current, base.current, shown.width, shown.height, preview);
    } catch (error) {
      fail(error);
    }
  }, [shown, marks, preview, fail]);

  return { base, previewCanvas };
}
