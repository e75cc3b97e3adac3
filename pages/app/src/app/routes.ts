// What a window shows, chosen from its address: one row per `view`, with the
// page module the entry loads and, for the views of the App root, the query
// parser that gives the App page and what it reads from the address.
import type { ComponentType } from "react";

export type AppRoute =
  | { page: "project-list" }
  | { page: "note-list" }
  | { page: "todo-list" }
  | { page: "widget"; componentId: string; isNew: boolean };

export type PageLoader = () => Promise<{ default: ComponentType }>;

interface Route {
  load: PageLoader;
  // Views with a module of their own never reach the App root; their pages
  // read the address themselves.
  parse?: (params: URLSearchParams) => AppRoute;
}

export const DEFAULT_COMPONENT_ID = "daily-default";

export const loadApp: PageLoader = () => import("./App");

const ROUTES: readonly (Route & { view: string })[] = [
  { view: "vael-launcher", load: () => import("../features/launcher/LauncherPage") },
  { view: "calendar", load: () => import("../features/calendar/CalendarPage") },
  { view: "vael-detail", load: () => import("../features/detail/DetailPage") },
  { view: "task-detail", load: () => import("../features/task-detail/TaskDetailPage") },
  { view: "project-list", load: loadApp, parse: () => ({ page: "project-list" }) },
  { view: "note-list", load: loadApp, parse: () => ({ page: "note-list" }) },
  { view: "todo-list", load: loadApp, parse: () => ({ page: "todo-list" }) },
  { view: "component-menu", load: () => import("../features/component-menu/ComponentContextMenu") },
  { view: "screenshot", load: () => import("../features/screenshot/ScreenshotEditor") },
  { view: "screenshot-pin", load: () => import("../features/screenshot/ScreenshotPin") },
];

// Every component window has no `view`; a view that no row names is not an
// error either: both show the widget.
const parseWidget = (params: URLSearchParams): AppRoute => ({
  page: "widget",
  componentId: params.get("componentId") || DEFAULT_COMPONENT_ID,
  isNew: params.get("new") === "1",
});
const WIDGET: Route = { load: loadApp, parse: parseWidget };

export function routeFor(params: URLSearchParams): Route {
  const view = params.get("view");
  return ROUTES.find((route) => route.view === view) ?? WIDGET;
}

// The App page for the address; a view with a module of its own falls to
// the widget here, as any unknown view does.
export function appRouteFor(params: URLSearchParams): AppRoute {
  return (routeFor(params).parse ?? parseWidget)(params);
}
