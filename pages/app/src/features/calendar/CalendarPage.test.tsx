import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PANEL_OUTSIDE_EVENT } from "../../shared/hooks/usePanelDismiss";
import { installMockBridge, removeMockBridge, type MockBridge } from "../../shared/testing/mockBridge";
import CalendarPage from "./CalendarPage";
import { EMPTY_SNAPSHOT, type CalendarSnapshot } from "./calendarModel";
import { deferred } from "../../shared/testing/deferred";

let bridge: MockBridge;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

const snapshotWith = (name: string, extra: Partial<CalendarSnapshot> = {}): CalendarSnapshot => ({
  ...EMPTY_SNAPSHOT,
  years: [{ year: 2026, papers: [], days: [{ name, date: "2026-02-16", isOffDay: true }] }],
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"], now: new Date("2026-02-10T04:00:00Z") });
  bridge = installMockBridge("vael-detail-calendar-0f3e");
  answers = {};
  bridge.invoke.mockImplementation(async (cmd, args) => answers[cmd]?.(args as Record<string, unknown>) ?? null);
  document.documentElement.setAttribute("data-fesk-motion", "reduce");
});

afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.useRealTimers();
  document.documentElement.removeAttribute("data-fesk-motion");
});

const settle = () => act(async () => {});
const cell = (date: string) => document.querySelector<HTMLButtonElement>(`[data-date="${date}"]`)!;
const calls = (cmd: string) => bridge.argsOf(cmd).length;


describe("calendar page", () => {
  it("lets a calendar-updated event beat the answer of a refresh started before it", async () => {
    answers.calendar_snapshot = () => snapshotWith("旧假");
    const refresh = deferred<CalendarSnapshot>();
    answers.calendar_refresh = () => refresh.promise;
    render(<CalendarPage />);
    await settle();
    expect(cell("2026-02-16").textContent).toContain("旧假");

    fireEvent.click(screen.getByRole("button", { name: /每月自动检查/ }));
    fireEvent.click(screen.getByRole("button", { name: "检查 2026 年安排" }));
    expect(bridge.argsOf("calendar_refresh")).toEqual([{ year: 2026 }]);
    expect(screen.getByRole("button", { name: "正在检查…" })).toHaveProperty("disabled", true);

    await act(() => bridge.fire("calendar-updated", snapshotWith("新假", { updating: true })));
    await act(async () => refresh.resolve(snapshotWith("迟到")));
    expect(cell("2026-02-16").textContent).toContain("新假");
    // The native flag still holds the button until the closing event.
    expect(screen.getByRole("button", { name: "正在检查…" })).toHaveProperty("disabled", true);
    await act(() => bridge.fire("calendar-updated", snapshotWith("新假", { lastError: "下载失败" })));
    expect(screen.getByRole("button", { name: "检查 2026 年安排" })).toHaveProperty("disabled", false);
    expect(screen.getByRole("alert").textContent).toBe("上次更新未完成，已有安排仍可查看；可稍后重试。");
  });

  it("shares one snapshot read, and keeps the view usable when it fails", async () => {
    answers.calendar_snapshot = () => Promise.reject("日历状态暂不可用");
    render(<CalendarPage />);
    await act(() => bridge.fire("calendar-updated", { updating: true }));
    await settle();
    expect(calls("calendar_snapshot")).toBe(1);
    expect(screen.getByRole("alert").textContent).toBe("暂时无法读取法定安排，日历仍可查看。");
    expect(document.querySelector(".calendar-status")?.textContent).toBe("2026 年法定安排待更新");
  });

  it.each([
    ["1900-01-15T04:00:00Z", "1900 年 1 月", "上个月", "1900-01-01", "1900-01-01"],
    ["2100-12-15T04:00:00Z", "2100 年 12 月", "下个月", "2100-12-31", "2101-01-01"],
  ])("opened on %s stays in %s: %s is disabled", async (now, title, blocked, enabledDay, disabledDay) => {
    vi.setSystemTime(new Date(now));
    render(<CalendarPage />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: blocked }));
    expect(document.querySelector(".calendar-month-title")?.textContent).toBe(title);
    expect(screen.getByRole("button", { name: blocked })).toHaveProperty("disabled", true);
    expect(cell(enabledDay).disabled).toBe(false);
    if (disabledDay !== enabledDay) expect(cell(disabledDay).disabled).toBe(true);
  });

  it("closes on an outside click, or only folds the open details", async () => {
    render(<CalendarPage />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: /每月自动检查/ }));
    await act(async () => void window.dispatchEvent(new Event(PANEL_OUTSIDE_EVENT)));
    expect(screen.queryByRole("button", { name: /检查 2026/ })).toBeNull();
    expect(calls("plugin:window|close")).toBe(0);
    await act(async () => void window.dispatchEvent(new Event(PANEL_OUTSIDE_EVENT)));
    expect(calls("plugin:window|close")).toBe(1);
  });
});
