import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { stubResizeObserver } from "../testing/dom";
import { DateField } from "./DateField";
import { isStrictDate, monthGrid, todayInShanghai } from "./dateRules";
import { placePopover } from "./placement";

beforeAll(stubResizeObserver);

afterEach(cleanup);

describe("date rules", () => {
  it.each([
    ["2026-02-03", true],
    ["2024-02-29", true],
    ["2025-02-29", false],
    ["2026-2-3", false],
    ["2026-13-01", false],
    ["0000-01-01", false],
    ["2026-04-31", false],
    [" 2026-04-01", false],
  ])("%j is a strict date: %s", (text, strict) => {
    expect(isStrictDate(text)).toBe(strict);
  });

  it("starts a month's grid on the Monday on or before its first day", () => {
    const february = monthGrid({ year: 2026, month: 2 });
    expect(february).toHaveLength(42);
    expect([february[0], february[6], february[41]]).toEqual(["2026-01-26", "2026-02-01", "2026-03-08"]);
  });

  it("tells today in Shanghai, not in the machine's zone", () => {
    expect(todayInShanghai(new Date("2026-10-15T16:30:00Z"))).toBe("2026-10-16");
  });
});

function renderField(value: string | null, onCommit = vi.fn(), onEnter = vi.fn()) {
  const view = render(
    <DateField value={value} label="项目开始日期" pickerLabel="打开开始日期日历" onCommit={onCommit} onEnter={onEnter} />,
  );
  return { view, onCommit, onEnter, input: screen.getByRole("textbox", { name: "项目开始日期" }) as HTMLInputElement };
}

describe("typing a date", () => {
  it.each([
    ["2026/2/3", null, true],
    ["2026/02/03", "2026-02-03", false],
    [" 2026-02-03 ", "2026-02-03", false],
    ["2025/02/29", null, true],
  ])("%j commits %j (invalid: %s)", (typed, committed, invalid) => {
    const { input, onCommit } = renderField(null);
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.blur(input);
    expect(onCommit.mock.calls).toEqual(committed ? [[committed]] : []);
    expect(input.getAttribute("title")).toBe(invalid ? "请输入有效日期，例如 2026/10/16" : null);
    if (!invalid) expect(input.value).toBe("2026/02/03");
  });

  it("commits none when a set date is cleared, nothing when it is unchanged, and typing clears the mark", () => {
    const { input, onCommit, view } = renderField("2026-10-16");
    expect(input.value).toBe("2026/10/16");
    fireEvent.blur(input);
    expect(onCommit).not.toHaveBeenCalled();

    fireEvent.change(input, { target: { value: "明天" } });
    fireEvent.blur(input);
    expect(input.getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(input, { target: { value: "" } });
    expect(input.getAttribute("aria-invalid")).toBeNull();
    fireEvent.blur(input);
    expect(onCommit.mock.calls).toEqual([[null]]);

    view.rerender(<DateField value="2027-01-01" label="项目开始日期" pickerLabel="打开开始日期日历" onCommit={onCommit} />);
    expect(input.value).toBe("2027/01/01");
  });

  it("moves on with Enter only after the save has succeeded", async () => {
    let settle: (ok: boolean) => void = () => {};
    const onCommit = vi.fn(() => new Promise((resolve, reject) => (settle = (ok) => (ok ? resolve(null) : reject("日期未保存")))));
    const { input, onEnter } = renderField(null, onCommit);
    fireEvent.change(input, { target: { value: "2026/10/16" } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.blur(input);
    expect(onCommit).toHaveBeenCalledTimes(1);
    expect(onEnter).not.toHaveBeenCalled();
    await act(async () => settle(false));
    expect(onEnter).not.toHaveBeenCalled();

    // The same date again is tried again.
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onCommit).toHaveBeenCalledTimes(2);
    await act(async () => settle(false));

    fireEvent.change(input, { target: { value: "2026/10/17" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await act(async () => settle(true));
    expect(onEnter).toHaveBeenCalledTimes(1);
  });
});

describe("the calendar popover", () => {
  const header = () => screen.getByRole("dialog", { name: "打开开始日期日历" }).querySelector(".date-popover-header span")!;

  it("follows the arrow keys into the next month and commits a clicked day", () => {
    const { input, onCommit } = renderField("2026-01-31");
    fireEvent.keyDown(input, { key: "ArrowDown", altKey: true });
    expect(header().textContent).toBe("2026 年 1 月");
    expect(document.activeElement?.getAttribute("data-date")).toBe("2026-01-31");

    fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
    expect(header().textContent).toBe("2026 年 2 月");
    expect(document.activeElement?.getAttribute("data-date")).toBe("2026-02-01");
    fireEvent.keyDown(document.activeElement!, { key: "PageDown" });
    expect(header().textContent).toBe("2026 年 3 月");

    fireEvent.click(screen.getByRole("gridcell", { name: "2026-03-05" }));
    expect(onCommit.mock.calls).toEqual([["2026-03-05"]]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "打开开始日期日历" }));
  });

  it("opens on a typed date, clears with 清除 and closes on Escape", () => {
    const { input, onCommit } = renderField("2026-01-31");
    fireEvent.change(input, { target: { value: "2030/05/06" } });
    fireEvent.click(screen.getByRole("button", { name: "打开开始日期日历" }));
    expect(header().textContent).toBe("2030 年 5 月");

    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "打开开始日期日历" }));

    fireEvent.click(screen.getByRole("button", { name: "打开开始日期日历" }));
    fireEvent.click(screen.getByRole("button", { name: "清除" }));
    expect(onCommit.mock.calls).toEqual([[null]]);
  });

  it("closes on a press outside it and its button", () => {
    renderField(null);
    fireEvent.click(screen.getByRole("button", { name: "打开开始日期日历" }));
    fireEvent.pointerDown(screen.getByRole("gridcell", { name: todayInShanghai() }));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("popover placement", () => {
  const button = new DOMRect(200, 100, 24, 24);
  const limits = { upper: 60, lower: 400 };

  it.each([
    ["below the button when it fits", { width: 236, height: 250 }, limits, { top: 132, above: false }],
    ["over the button when below would pass the lower limit", { width: 236, height: 60 }, { upper: 8, lower: 150 }, { top: 32, above: true }],
    ["below, clamped, when neither fits", { width: 236, height: 300 }, limits, { top: 100, above: false }],
  ])("%s", (_, size, given, expected) => {
    const place = placePopover(button, size, given, 800);
    expect({ top: place.top, above: place.above }).toEqual(expected);
    expect(place.maxHeight).toBe(given.lower - given.upper);
  });

  it("aligns its right edge with the button's, 8 px inside the window", () => {
    const size = { width: 236, height: 100 };
    expect(placePopover(new DOMRect(676, 100, 24, 24), size, limits, 800).left).toBe(464);
    expect(placePopover(button, size, limits, 800).left).toBe(8);
    expect(placePopover(new DOMRect(790, 100, 24, 24), size, limits, 800).left).toBe(556);
  });
});
