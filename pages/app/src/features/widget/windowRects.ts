// The widget windows' rectangles in logical points, as the snapping compares
// them.
import { getAllWindows, type ShellWindow } from "../../shared/shell/window";
import { isComponentWindow, type Rect } from "./geometry";

export async function logicalRect(window: ShellWindow): Promise<Rect> {
  const [scale, position, size] = await Promise.all([window.scaleFactor(), window.outerPosition(), window.outerSize()]);
  return { x: position.x / scale, y: position.y / scale, width: size.width / scale, height: size.height / scale };
}

// The other widgets' rectangles; a window that cannot be read is left out.
export async function siblingRects(own: string): Promise<Rect[]> {
  const windows = (await getAllWindows()).filter((w) => w.label !== own && isComponentWindow(w.label));
  const rects = await Promise.all(windows.map((w) => logicalRect(w).catch(() => null)));
  return rects.filter((rect): rect is Rect => rect !== null);
}
