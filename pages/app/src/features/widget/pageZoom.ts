// The page's zoom for the desktop's text scaling, as the shell tells it with
// the window's place. Stored places are screen points, this many to a CSS
// pixel, so that a change of the text scale leaves them where they were.
import { listen } from "../../shared/shell/client";
import { PLACE_EVENT } from "../../shared/shell/window";

// A shell that tells no zoom leaves it at 1 after this long.
const UNTOLD_MS = 300;

export interface PageZoom {
  current(): number;
  // Settled once the shell told the zoom, or after UNTOLD_MS.
  known: Promise<void>;
  stop(): void;
}

export async function followPageZoom(): Promise<PageZoom> {
  let zoom = 1;
  let told = () => {};
  const known = new Promise<void>((resolve) => {
    told = resolve;
    setTimeout(resolve, UNTOLD_MS);
  });
  const stop = await listen<{ zoom?: number }>(PLACE_EVENT, (event) => {
    const value = event.payload?.zoom;
    if (typeof value === "number" && value > 0) zoom = value;
    told();
  });
  return { current: () => zoom, known, stop };
}
