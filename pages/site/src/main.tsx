import { StrictMode, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { StoreContext, useStore } from "./frame/context";
import type { Surface } from "./frame/names";
import { Management } from "./frame/store";
import { AiSettings } from "./views/AiSettings";
import { DirectionDialog } from "./views/AnnualFocus";
import { ClosePrompt } from "./views/ClosePrompt";
import { LeavingContext } from "./views/Layer";
import { Library } from "./views/Library";
import { ModuleSettings } from "./views/ModuleSettings";
import { Overview, TopBar } from "./views/Overview";
import { PeriodReview } from "./views/PeriodReview";
import { ProjectDrawer } from "./views/ProjectDrawer";
import "./main.css";

const LEAVE_MS = 150;

function SurfaceView({ surface }: { surface: Surface }) {
  switch (surface.kind) {
    case "settings":
      return <ModuleSettings />;
    case "ai-settings":
      return <AiSettings />;
    case "library":
      return <Library />;
    case "drawer":
      return <ProjectDrawer projectId={surface.projectId} />;
    case "review":
      return <PeriodReview />;
    case "direction":
      return <DirectionDialog />;
    default:
      return null;
  }
}

// A closed surface keeps its last content while it fades out; a surface
// that replaces it, or one opened in another window, ends that at once.
function Surfaces() {
  const [{ surface, reduceMotion }] = useStore();
  const [leaving, setLeaving] = useState<Surface | null>(null);
  const previous = useRef(surface);

  useLayoutEffect(() => {
    const before = previous.current;
    previous.current = surface;
    if (surface.kind !== "overview" || before.kind === "overview" || reduceMotion) {
      setLeaving(null);
      return;
    }
    setLeaving(before);
    const timer = setTimeout(() => setLeaving(null), LEAVE_MS);
    return () => clearTimeout(timer);
  }, [surface, reduceMotion]);

  useEffect(() => {
    const drop = () => setLeaving(null);
    window.addEventListener("quorvan-transient-opened", drop);
    return () => window.removeEventListener("quorvan-transient-opened", drop);
  }, []);

  return (
    <LeavingContext.Provider value={leaving !== null}>
      <SurfaceView surface={leaving ?? surface} />
    </LeavingContext.Provider>
  );
}

function Toast() {
  const [{ toast, reduceMotion }] = useStore();
  const [shown, setShown] = useState(toast);
  useEffect(() => {
    if (toast || reduceMotion) return setShown(toast);
    const timer = setTimeout(() => setShown(null), LEAVE_MS);
    return () => clearTimeout(timer);
  }, [toast, reduceMotion]);
  const text = toast ?? shown;
  return (
    <div className={`toast ${toast ? "" : "leaving"}`} role="status" aria-live="polite" hidden={!text}>
      {text}
    </div>
  );
}

function Page() {
  return (
    <>
      <TopBar />
      <Overview />
      <Surfaces />
      <ClosePrompt />
      <Toast />
    </>
  );
}

const store = new Management(window.location.search);
store.start();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StoreContext.Provider value={store}>
      <Page />
    </StoreContext.Provider>
  </StrictMode>,
);
