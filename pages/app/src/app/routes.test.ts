import { describe, expect, it } from "vitest";
import { appRouteFor } from "./routes";

describe("App root routing", () => {
  it.each([
    ["", { page: "widget", componentId: "daily-default" }],
    ["?componentId=abc&new=1", { page: "widget", componentId: "abc" }],
    ["?componentId=", { page: "widget", componentId: "daily-default" }],
    ["?view=unknown-view&componentId=n1", { page: "widget", componentId: "n1" }],
    ["?view=vael-launcher&expanded=1", { page: "launcher" }],
    ["?view=calendar&kind=calendar", { page: "calendar" }],
    ["?view=vael-detail&kind=note&id=n1&entrySide=left", { page: "detail" }],
    ["?view=task-detail&taskId=t1&entrySide=right", { page: "task-detail", taskId: "t1" }],
    ["?view=task-detail", { page: "task-detail", taskId: "" }],
    ["?view=project-list", { page: "project-list" }],
    ["?view=note-list", { page: "note-list" }],
    ["?view=todo-list", { page: "todo-list" }],
  ])("%j routes to %j", (query, route) => {
    expect(appRouteFor(new URLSearchParams(query))).toEqual(route);
  });
});
