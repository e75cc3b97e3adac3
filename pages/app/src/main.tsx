// The entry of every shell window: sets the title and the entry side, then
// shows the page module the window's view asks for.
import { StrictMode, Suspense, lazy } from "react";
import { createRoot } from "react-dom/client";
import { detailEntryX } from "./app/entry";
import { PAGE_STYLES } from "./app/pageStyles";
import { loadApp, routeFor } from "./app/routes";
import { isInShell } from "./shared/shell/client";
import "./main.css";

if (isInShell()) document.title = "Nimbrett待办";

const params = new URLSearchParams(window.location.search);
const entryX = detailEntryX(params.get("entrySide"));
if (entryX !== null) document.documentElement.style.setProperty("--detail-entry-x", entryX);

// Every window requests the App page, the motion and menu-action modules and
// every page style sheet first, so each holds all page style sheets whichever
// page it shows; another page's scripts load only where that page is shown.
void Promise.allSettled([
  loadApp(),
  ...PAGE_STYLES.map((load) => load()),
  import("./shared/motion/motion"),
  import("./shared/component-menu/ComponentActionsMenu"),
]);

const Page = lazy(routeFor(params).load);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  </StrictMode>,
);
