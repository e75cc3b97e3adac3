// Where an element is on the screen, as the native side places windows
// beside it.
import { isInShell } from "../shell/client";
import { getCurrentWindow } from "../shell/window";

// Physical screen pixels of the global desktop space.
export interface ScreenRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Inside the shell the client rectangle is scaled to physical pixels and
// moved by the window's outer position; outside it the client rectangle is
// all there is.
export async function screenRectOf(element: Element | null | undefined): Promise<ScreenRect | null> {
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  if (!isInShell()) return { x: rect.left, y: rect.top, width: rect.width, height: rect.height };
  const window = getCurrentWindow();
  const [outer, scale] = await Promise.all([window.outerPosition(), window.scaleFactor()]);
  return {
    x: outer.x + rect.left * scale,
    y: outer.y + rect.top * scale,
    width: rect.width * scale,
    height: rect.height * scale,
  };
}
