// Window operations for pages: the shell's window commands, on this page's
// window or on another window named by label.
import { currentLabel, invoke, listen } from "./client";

export interface PhysicalPosition {
  x: number;
  y: number;
}

// A move, and whether the window manager made it placing the window (just
// mapped, asked to move, or the monitors changed) rather than the user.
export interface MovedPosition extends PhysicalPosition {
  placed?: boolean;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export type Position = { type: "Logical" | "Physical"; x: number; y: number };
export type Size = { type: "Logical" | "Physical"; width: number; height: number };

export const logicalPosition = (x: number, y: number): Position => ({ type: "Logical", x, y });
export const physicalPosition = (x: number, y: number): Position => ({ type: "Physical", x, y });
export const logicalSize = (width: number, height: number): Size => ({ type: "Logical", width, height });
export const physicalSize = (width: number, height: number): Size => ({ type: "Physical", width, height });

// An element carrying this attribute is a drag region: a press on it moves
// the window, a double click toggles maximizing (where the window allows it).
export const DRAG_REGION_ATTRIBUTE = "data-drag-region";

// The shell's close request, sent when the window manager or a command asks
// the window to close.
export const CLOSE_REQUESTED_EVENT = "shell://close-requested";

// The window's own moves (outer position) and resizes (outer size), in
// physical pixels, sent to that window's page only.
export const MOVED_EVENT = "shell://moved";
export const RESIZED_EVENT = "shell://resized";
// Whether the pointer lies in this page's window (left and top edges
// inside, right and bottom edges outside), also while other windows cover
// it: sent when the page starts listening and on every change.
export const POINTER_INSIDE_EVENT = "shell://pointer-inside";
// The pointer {x, y} in physical pixels when it moved, and this window's
// outer position and scale {x, y, scale} when they changed: sent to a page
// that listens, once at the start and then on every change.
export const POINTER_EVENT = "shell://pointer";
export const PLACE_EVENT = "shell://place";

export interface InputRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CloseRequestedEvent {
  preventDefault(): void;
}

export class ShellWindow {
  constructor(readonly label: string) {}

  private call<T>(command: string, args: object = {}): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { ...args, label: this.label });
  }

  setPosition(position: Position): Promise<void> {
    return this.call("set_position", { value: position });
  }
  setSize(size: Size): Promise<void> {
    return this.call("set_size", { value: size });
  }
  setMinSize(size: Size | null): Promise<void> {
    return this.call("set_min_size", { value: size });
  }
  setResizable(resizable: boolean): Promise<void> {
    return this.call("set_resizable", { value: resizable });
  }
  setTitle(title: string): Promise<void> {
    return this.call("set_title", { value: title });
  }
  setFocus(): Promise<void> {
    return this.call("set_focus");
  }
  setIgnoreCursorEvents(ignore: boolean): Promise<void> {
    return this.call("set_ignore_cursor_events", { value: ignore });
  }
  // The pointer passes through the window everywhere but over these
  // rectangles (CSS pixels of the page).
  setInputRegion(rects: readonly InputRect[]): Promise<void> {
    return this.call("set_ignore_cursor_events", { value: true, except: rects });
  }
  // Answers once the window manager's move has ended (the button is up).
  startDragging(): Promise<void> {
    return this.call("start_dragging");
  }
  scaleFactor(): Promise<number> {
    return this.call("scale_factor");
  }
  outerPosition(): Promise<PhysicalPosition> {
    return this.call("outer_position");
  }
  outerSize(): Promise<PhysicalSize> {
    return this.call("outer_size");
  }
  innerSize(): Promise<PhysicalSize> {
    return this.call("inner_size");
  }
  close(): Promise<void> {
    return this.call("close");
  }
  destroy(): Promise<void> {
    return this.call("destroy");
  }

  onMoved(handler: (position: MovedPosition) => void): Promise<() => void> {
    return listen<MovedPosition>(MOVED_EVENT, (event) => handler(event.payload));
  }
  onResized(handler: (size: PhysicalSize) => void): Promise<() => void> {
    return listen<PhysicalSize>(RESIZED_EVENT, (event) => handler(event.payload));
  }

  // Runs `handler` when the window is asked to close; unless it calls
  // preventDefault(), the window is destroyed afterwards. Only the page's
  // own window sends this request to the page.
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<() => void> {
    return listen<null>(CLOSE_REQUESTED_EVENT, async () => {
      let prevented = false;
      await handler({ preventDefault: () => (prevented = true) });
      if (!prevented) await this.destroy();
    });
  }
}

export function getCurrentWindow(): ShellWindow {
  return new ShellWindow(currentLabel());
}

export async function getAllWindows(): Promise<ShellWindow[]> {
  const labels = await invoke<string[]>("plugin:window|get_all_windows");
  return labels.map((label) => new ShellWindow(label));
}

// The pointer position in physical pixels.
export function cursorPosition(): Promise<PhysicalPosition> {
  return invoke<PhysicalPosition>("plugin:window|cursor_position");
}
