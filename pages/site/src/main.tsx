import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { StoreContext, useStore } from "./frame/context";
import { Management } from "./frame/store";
import { AiSettings } from "./views/AiSettings";
import { DirectionDialog } from "./views/AnnualFocus";
import { ClosePrompt } from "./views/ClosePrompt";
import { Library } from "./views/Library";
import { ModuleSettings } from "./views/ModuleSettings";
import { Overview, TopBar } from "./views/Overview";
import { PeriodReview } from "./views/PeriodReview";
import { ProjectDrawer } from "./views/ProjectDrawer";
import "./main.css";

function Surface() {
  const [{ surface }] = useStore();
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

function Toast() {
  const [{ toast }] = useStore();
  return (
    <div className="toast" role="status" aria-live="polite" hidden={!toast}>
      {toast}
    </div>
  );
}

function Page() {
  return (
    <>
      <TopBar />
      <Overview />
      <Surface />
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
