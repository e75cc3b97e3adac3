// The entry of every shell window: sets the title and the entry side, then
// shows the page module the window's view asks for.
import { StrictMode, Suspense, lazy, type ComponentType } from "react";
import { createRoot } from "react-dom/client";
import { detailEntryX, entryPageFor, type EntryPage } from "./app/entry";
import { isInShell } from "./shell/client";
import "./main.css";

const pageModules: Record<EntryPage, () => Promise<{ default: ComponentType }>> = {
  ScreenshotEditor: () => import("./features/screenshot/ScreenshotEditor"),
  ScreenshotPin: () => import("./features/screenshot/ScreenshotPin"),
  ComponentContextMenu: () => import("./features/component-menu/ComponentContextMenu"),
  App: () => import("./app/App"),
};

if (isInShell()) document.title = "Nimbrett待办";

const params = new URLSearchParams(window.location.search);
const entryX = detailEntryX(params.get("entrySide"));
if (entryX !== null) document.documentElement.style.setProperty("--detail-entry-x", entryX);

// Every window requests every page module and style sheet first, so each
// holds all page style sheets whichever page it shows.
void Promise.allSettled([
  import("./app/App"),
  import("./lib/motion"),
  import("./features/component-menu/ComponentActionsMenu"),
  import("./features/screenshot/ScreenshotEditor"),
  import("./features/screenshot/ScreenshotPin"),
]);

const Page = lazy(pageModules[entryPageFor(params.get("view"))]);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  </StrictMode>,
);
