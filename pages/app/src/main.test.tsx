import { act } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "./shared/testing/mockBridge";

// Each page module stands in as a marker that notes when it is requested.
const pageModules: [string, string][] = [
  ["./app/App", "App"],
  ["./shared/motion/motion", "motion"],
  ["./shared/component-menu/ComponentActionsMenu", "ComponentActionsMenu"],
  ["./features/component-menu/ComponentContextMenu", "ComponentContextMenu"],
  ["./features/screenshot/ScreenshotEditor", "ScreenshotEditor"],
  ["./features/screenshot/ScreenshotPin", "ScreenshotPin"],
  ["./features/launcher/LauncherPage", "LauncherPage"],
  ["./features/detail/DetailPage", "DetailPage"],
  ["./features/task-detail/TaskDetailPage", "TaskDetailPage"],
  ["./features/calendar/CalendarPage", "CalendarPage"],
];
// The always-requested modules; each window adds the one it shows.
const ALWAYS = ["App", "motion", "ComponentActionsMenu"];
const requested = new Set<string>();
let stylesRequested = 0;
const STYLE_SHEETS = 3;

async function loadEntry(query: string, inShell: boolean) {
  vi.resetModules();
  requested.clear();
  stylesRequested = 0;
  vi.doMock("./app/pageStyles", () => ({
    PAGE_STYLES: Array.from({ length: STYLE_SHEETS }, () => async () => void (stylesRequested += 1)),
  }));
  for (const [path, name] of pageModules) {
    vi.doMock(path, () => {
      requested.add(name);
      return { default: () => <p data-page={name} /> };
    });
  }
  window.history.replaceState({}, "", `/index.html${query}`);
  document.title = "before";
  document.documentElement.style.removeProperty("--detail-entry-x");
  document.body.innerHTML = '<div id="root"></div>';
  if (inShell) installMockBridge();
  await act(async () => {
    await import("./main");
  });
  // Let the lazily loaded page arrive and render.
  await act(async () => {});
}

afterEach(removeMockBridge);

describe("entry module", () => {
  it("sets the title inside the shell and the entry side from the address", async () => {
    await loadEntry("?view=vael-detail&kind=note&entrySide=left", true);
    expect(document.title).toBe("Nimbrett待办");
    expect(document.documentElement.style.getPropertyValue("--detail-entry-x")).toBe("-8px");
  });

  it("leaves the title and the entry side alone outside the shell and without a side", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await loadEntry("?view=todo-list&entrySide=", false);
    expect(document.title).toBe("before");
    expect(document.documentElement.style.getPropertyValue("--detail-entry-x")).toBe("");
  });

  it.each([
    ["", "App"],
    ["?view=screenshot&reusable=1", "ScreenshotEditor"],
    ["?view=screenshot-pin&id=p1", "ScreenshotPin"],
    ["?view=component-menu", "ComponentContextMenu"],
    ["?view=note-list", "App"],
    ["?view=vael-launcher", "LauncherPage"],
    ["?view=vael-detail&kind=note", "DetailPage"],
    ["?view=task-detail&taskId=t1", "TaskDetailPage"],
    ["?view=calendar", "CalendarPage"],
  ])("%j shows %s, with every page style sheet requested and no other page's script", async (query, shown) => {
    await loadEntry(query, true);
    const pages = [...document.querySelectorAll("[data-page]")].map((e) => e.getAttribute("data-page"));
    expect(pages).toEqual([shown]);
    expect(requested).toEqual(new Set([...ALWAYS, shown]));
    expect(stylesRequested).toBe(STYLE_SHEETS);
  });
});
