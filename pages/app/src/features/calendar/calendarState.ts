// The calendar window's state: the month shown and the way it slid in, the
// selected day, today, the holiday snapshot and the lines about it. Every
// change goes through `calendarReducer`.
import { parseDate, type YearMonth } from "../../shared/date-field/dateRules";
import { EMPTY_SNAPSHOT, FIRST_MONTH, LAST_MONTH, type CalendarSnapshot, type DayCell } from "./calendarModel";

export const READ_FAILED = "暂时无法读取法定安排，日历仍可查看。";
export const REFRESH_FAILED = "暂时无法更新法定安排，已有数据仍可查看。";
export const CLOSE_FAILED = "窗口暂时无法关闭，请重试。";
const RECORDED_ERROR = "上次更新未完成，已有安排仍可查看；可稍后重试。";

export interface CalendarState {
  today: string;
  shown: YearMonth;
  // The way the month grid slides: forwards (1) or back (-1).
  direction: 1 | -1;
  selected: string;
  snapshot: CalendarSnapshot;
  loaded: boolean;
  // This page's own failure, shown before the one the snapshot records.
  message: string;
  refreshing: boolean;
  detailsOpen: boolean;
}

export type CalendarAction =
  | { type: "today"; today: string }
  | { type: "show"; month: YearMonth; towards: 1 | -1 }
  | { type: "goToday"; today: string }
  | { type: "choose"; cell: DayCell }
  // A snapshot arrived; `clearsMessage` when it also settles an earlier failure.
  | { type: "snapshot"; snapshot: CalendarSnapshot; clearsMessage: boolean }
  | { type: "readFailed" }
  | { type: "message"; text: string }
  | { type: "refreshing"; on: boolean }
  | { type: "toggleDetails" }
  | { type: "closeDetails" };

export const monthOf = (date: string): YearMonth => {
  const { year, month } = parseDate(date);
  return { year, month };
};
export const compareMonths = (a: YearMonth, b: YearMonth) => a.year * 12 + a.month - (b.year * 12 + b.month);
const withinLimits = (month: YearMonth) =>
  compareMonths(month, FIRST_MONTH) >= 0 && compareMonths(month, LAST_MONTH) <= 0;

export function initialCalendar(today: string): CalendarState {
  return {
    today,
    shown: monthOf(today),
    direction: 1,
    selected: today,
    snapshot: EMPTY_SNAPSHOT,
    loaded: false,
    message: "",
    refreshing: false,
    detailsOpen: false,
  };
}

// The month `month` from the side `towards`; nothing outside the calendar's
// range.
function show(state: CalendarState, month: YearMonth, towards: 1 | -1): CalendarState {
  if (!withinLimits(month)) return state;
  return { ...state, direction: towards, shown: month };
}

export function calendarReducer(state: CalendarState, action: CalendarAction): CalendarState {
  switch (action.type) {
    case "today":
      return { ...state, today: action.today };
    case "show":
      return show(state, action.month, action.towards);
    case "goToday": {
      const next = { ...state, today: action.today, selected: action.today };
      const month = monthOf(action.today);
      const move = compareMonths(month, state.shown);
      return move === 0 ? next : show(next, month, move < 0 ? -1 : 1);
    }
    case "choose": {
      const { cell } = action;
      const next = { ...state, selected: cell.date };
      if (cell.inMonth) return next;
      return show(next, { year: cell.year, month: cell.month }, compareMonths(cell, state.shown) < 0 ? -1 : 1);
    }
    case "snapshot":
      return { ...state, snapshot: action.snapshot, loaded: true, message: action.clearsMessage ? "" : state.message };
    case "readFailed":
      return { ...state, message: READ_FAILED, loaded: true };
    case "message":
      return { ...state, message: action.text };
    case "refreshing":
      return action.on ? { ...state, refreshing: true, message: "" } : { ...state, refreshing: false };
    case "toggleDetails":
      return { ...state, detailsOpen: !state.detailsOpen };
    case "closeDetails":
      return { ...state, detailsOpen: false };
  }
}

// The error line under the status: this page's own failure, else the one
// the last update recorded.
export function errorLine(state: CalendarState): string {
  return state.message || (state.snapshot.lastError ? RECORDED_ERROR : "");
}

export const atFirstMonth = (state: CalendarState) => compareMonths(state.shown, FIRST_MONTH) <= 0;
export const atLastMonth = (state: CalendarState) => compareMonths(state.shown, LAST_MONTH) >= 0;
