import { describe, expect, it } from "vitest";
import CalendarPage from "../features/calendar/CalendarPage";
import ComponentContextMenu from "../features/component-menu/ComponentContextMenu";
import DetailPage from "../features/detail/DetailPage";
import LauncherPage from "../features/launcher/LauncherPage";
import ScreenshotEditor from "../features/screenshot/ScreenshotEditor";
import ScreenshotPin from "../features/screenshot/ScreenshotPin";
import TaskDetailPage from "../features/task-detail/TaskDetailPage";
import AppRoot from "./App";
import { appRouteFor, routeFor } from "./routes";

describe("App root routing", () => {
  it.each([
    ["", { page: "widget", componentId: "daily-default", isNew: false }],
    ["?componentId=abc&new=1", { page: "widget", componentId: "abc", isNew: true }],
    ["?componentId=", { page: "widget", componentId: "daily-default", isNew: false }],
    ["?view=unknown-view&componentId=n1", { page: "widget", componentId: "n1", isNew: false }],
    ["?view=screenshot&componentId=n1", { page: "widget", componentId: "n1", isNew: false }],
    ["?view=vael-launcher&expanded=1", { page: "widget", componentId: "daily-default", isNew: false }],
    ["?view=calendar&componentId=n1", { page: "widget", componentId: "n1", isNew: false }],
    ["?view=project-list", { page: "project-list" }],
    ["?view=note-list", { page: "note-list" }],
    ["?view=todo-list", { page: "todo-list" }],
  ])("%j routes to %j", (query, route) => {
    expect(appRouteFor(new URLSearchParams(query))).toEqual(route);
  });
});

describe("entry page module", () => {
  it.each([
    ["screenshot", "ScreenshotEditor", ScreenshotEditor],
    ["screenshot-pin", "ScreenshotPin", ScreenshotPin],
    ["component-menu", "ComponentContextMenu", ComponentContextMenu],
    ["calendar", "CalendarPage", CalendarPage],
    ["task-detail", "TaskDetailPage", TaskDetailPage],
    ["vael-detail", "DetailPage", DetailPage],
    ["vael-launcher", "LauncherPage", LauncherPage],
    ["todo-list", "App", AppRoot],
    ["Screenshot", "App", AppRoot],
    ["", "App", AppRoot],
    [null, "App", AppRoot],
  ])("view %j loads %s", async (view, _name, page) => {
    const params = new URLSearchParams(view === null ? "" : `?view=${view}`);
    expect((await routeFor(params).load()).default).toBe(page);
  });
});
