// The App root: every window that is not a screenshot or menu window.
import type { ReactElement } from "react";
import { NoteListPage, ProjectListPage, TodoListPage } from "../features/lists/ListPages";
import { ComponentWidget } from "../features/widget/ComponentWidget";
import { useMotionPreference } from "../shared/motion/motion";
import { PageApiContext } from "../shared/pageApi";
import { RichTextScope } from "../shared/rich-text/RichTextScope";
import { appApi } from "./api";
import { appRouteFor, type AppRoute } from "./routes";
import "./App.css";

type Pages = { [P in AppRoute["page"]]: (route: Extract<AppRoute, { page: P }>) => ReactElement | null };

// The pages arrive with their features; until then a view renders nothing.
const pages: Pages = {
  "project-list": () => <ProjectListPage />,
  "note-list": () => <NoteListPage />,
  "todo-list": () => <TodoListPage />,
  widget: ({ componentId, isNew }) => (
    <RichTextScope>
      <ComponentWidget key={componentId} componentId={componentId} isNew={isNew} />
    </RichTextScope>
  ),
};

function renderRoute<R extends AppRoute>(route: R) {
  const page = pages[route.page] as (route: R) => ReactElement | null;
  return page(route);
}

export default function AppRoot() {
  useMotionPreference();
  return (
    <PageApiContext value={appApi}>{renderRoute(appRouteFor(new URLSearchParams(window.location.search)))}</PageApiContext>
  );
}
