// The views the App root shows, chosen from the window's address.

export type AppRoute =
  | { page: "launcher" }
  | { page: "calendar" }
  | { page: "detail" }
  | { page: "task-detail"; taskId: string }
  | { page: "project-list" }
  | { page: "note-list" }
  | { page: "todo-list" }
  | { page: "widget"; componentId: string };

export const DEFAULT_COMPONENT_ID = "daily-default";

// A view that no row names is not an error: it shows the widget.
export function appRouteFor(params: URLSearchParams): AppRoute {
  switch (params.get("view")) {
    case "vael-launcher":
      return { page: "launcher" };
    case "calendar":
      return { page: "calendar" };
    case "vael-detail":
      return { page: "detail" };
    case "task-detail":
      return { page: "task-detail", taskId: params.get("taskId") ?? "" };
    case "project-list":
      return { page: "project-list" };
    case "note-list":
      return { page: "note-list" };
    case "todo-list":
      return { page: "todo-list" };
    default:
      return { page: "widget", componentId: params.get("componentId") || DEFAULT_COMPONENT_ID };
  }
}
