// The calendar window: one month, Monday first, with the days off and the
// adjusted working days of the public holiday arrangement, the selected
// day's description and the yearly check in the footer.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent } from "react";
import { parseDate, shiftMonth, todayInShanghai, type YearMonth } from "../../shared/date-field/dateRules";
import { usePanelDismiss } from "../../shared/hooks/usePanelDismiss";
import { fadeOutThen, useMotionPreference, usePanelSwitch } from "../../shared/motion/motion";
import { onNativeEvent } from "../../shared/nativeEvents";
import { isInShell } from "../../shared/shell/client";
import { getCurrentWindow } from "../../shared/shell/window";
import { calendarApi } from "./api";
import {
  arrangementOf,
  dayCell,
  describeDay,
  EMPTY_SNAPSHOT,
  FIRST_MONTH,
  footerTime,
  inRange,
  isSnapshot,
  LAST_MONTH,
  monthCells,
  noticeLinks,
  selectionTitle,
  statusLine,
  type CalendarSnapshot,
  type DayCell,
} from "./calendarModel";
import { useCalendarAppearance } from "./useCalendarAppearance";
import "./calendar.css";

const WEEKDAYS = ["周一", "周二", "周三", "周四", "周五", "周六", "周日"];
const READ_FAILED = "暂时无法读取法定安排，日历仍可查看。";
const REFRESH_FAILED = "暂时无法更新法定安排，已有数据仍可查看。";
const CLOSE_FAILED = "窗口暂时无法关闭，请重试。";
const RECORDED_ERROR = "上次更新未完成，已有安排仍可查看；可稍后重试。";
const TODAY_RENEWAL_MS = 60_000;

// Every read of the page while one `calendar_snapshot` call is out gets that
// same call's answer.
let pendingRead: Promise<CalendarSnapshot> | null = null;
function readSnapshot(): Promise<CalendarSnapshot> {
  pendingRead ??= calendarApi
    .snapshot()
    .then((answer) => {
      if (!isSnapshot(answer)) throw new Error("not a calendar snapshot");
      return answer;
    })
    .finally(() => {
    pendingRead = null;
  });
  return pendingRead;
}

const monthOf = (date: string): YearMonth => {
  const { year, month } = parseDate(date);
  return { year, month };
};
const compareMonths = (a: YearMonth, b: YearMonth) => a.year * 12 + a.month - (b.year * 12 + b.month);
const withinLimits = (month: YearMonth) =>
  compareMonths(month, FIRST_MONTH) >= 0 && compareMonths(month, LAST_MONTH) <= 0;

export default function CalendarPage() {
  useMotionPreference();
  const appearance = useCalendarAppearance();
  const [today, setToday] = useState(() => todayInShanghai());
  const [shown, setShown] = useState<YearMonth>(() => monthOf(today));
  const [selected, setSelected] = useState(today);
  const [snapshot, setSnapshot] = useState<CalendarSnapshot>(EMPTY_SNAPSHOT);
  const [loaded, setLoaded] = useState(false);
  const [localMessage, setLocalMessage] = useState("");
  const [refreshing, setRefreshing] = useState(false);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [direction, setDirection] = useState<1 | -1>(1);
  const generation = useRef(0);
  const alive = useRef(true);
  const closing = useRef(false);
  const refreshRunning = useRef(false);
  const detailsShown = useRef(detailsOpen);
  detailsShown.current = detailsOpen;

  const load = useCallback(async () => {
    const ticket = ++generation.current;
    try {
      const next = await readSnapshot();
      if (!alive.current || ticket !== generation.current) return;
      setSnapshot(next);
      setLocalMessage("");
    } catch {
      if (!alive.current || ticket !== generation.current) return;
      setLocalMessage(READ_FAILED);
    }
    setLoaded(true);
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    if (!isInShell()) {
      return () => void (alive.current = false);
    }
    const stop = onNativeEvent<unknown>("calendar-updated", (payload) => {
      if (!isSnapshot(payload)) return void load();
      generation.current += 1;
      setSnapshot(payload);
      setLoaded(true);
      setLocalMessage("");
    });
    return () => {
      alive.current = false;
      stop();
    };
  }, [load]);

  useEffect(() => {
    const renew = () => setToday(todayInShanghai());
    const timer = setInterval(renew, TODAY_RENEWAL_MS);
    window.addEventListener("focus", renew);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", renew);
    };
  }, []);

  const close = useCallback(async () => {
    if (closing.current || !isInShell()) return;
    closing.current = true;
    try {
      await fadeOutThen(() => getCurrentWindow().close());
    } catch {
      setLocalMessage(CLOSE_FAILED);
      closing.current = false;
    }
  }, []);

  usePanelDismiss(() => {
    if (detailsShown.current) setDetailsOpen(false);
    else return close();
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing) return;
      event.preventDefault();
      void close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);

  const show = (month: YearMonth, towards: 1 | -1) => {
    if (!withinLimits(month)) return;
    setDirection(towards);
    setShown(month);
  };

  const goToday = () => {
    const now = todayInShanghai();
    const month = monthOf(now);
    setToday(now);
    setSelected(now);
    const move = compareMonths(month, shown);
    if (move !== 0) show(month, move < 0 ? -1 : 1);
  };

  const choose = (cell: DayCell) => {
    setSelected(cell.date);
    if (!cell.inMonth) show({ year: cell.year, month: cell.month }, compareMonths(cell, shown) < 0 ? -1 : 1);
  };

  const refresh = async () => {
    if (refreshRunning.current || snapshot.updating) return;
    refreshRunning.current = true;
    const ticket = ++generation.current;
    const year = shown.year;
    setRefreshing(true);
    setLocalMessage("");
    try {
      const answer = await calendarApi.refresh(year);
      const next = isSnapshot(answer) ? answer : await readSnapshot();
      if (alive.current && ticket === generation.current) {
        setSnapshot(next);
        setLoaded(true);
      }
    } catch {
      if (alive.current && ticket === generation.current) setLocalMessage(REFRESH_FAILED);
    } finally {
      refreshRunning.current = false;
      if (alive.current) setRefreshing(false);
    }
  };

  const openNotice = (event: MouseEvent, url: string) => {
    if (!isInShell()) return;
    event.preventDefault();
    calendarApi.openOutside(url).catch((error: unknown) => setLocalMessage(String(error)));
  };

  const dragWindow = (event: MouseEvent) => {
    if (event.button !== 0 || !isInShell()) return;
    if ((event.target as Element).closest("button, a")) return;
    event.preventDefault();
    getCurrentWindow()
      .startDragging()
      .catch(() => {});
  };

  const arrangement = useMemo(() => arrangementOf(snapshot), [snapshot]);
  const cells = useMemo(() => monthCells(shown, today, arrangement), [shown, today, arrangement]);
  const selectedCell = useMemo(
    () => cells.find((cell) => cell.date === selected) ?? dayCell(selected, monthOf(selected), today, arrangement),
    [cells, selected, today, arrangement],
  );
  const grid = usePanelSwitch<HTMLDivElement>(`${shown.year}-${shown.month}`, direction);
  const links = noticeLinks(snapshot, shown.year);
  const refreshBusy = refreshing || snapshot.updating;
  const errorLine = localMessage || (snapshot.lastError ? RECORDED_ERROR : "");
  const atFirst = compareMonths(shown, FIRST_MONTH) <= 0;
  const atLast = compareMonths(shown, LAST_MONTH) >= 0;
  const style = {
    "--calendar-opacity": appearance.opacity,
    "--calendar-font": `${Math.min(20, Math.max(12, appearance.fontSize))}px`,
  } as CSSProperties;

  return (
    <main className={`calendar-page panel-face panel-glass${appearance.reduceMotion ? " reduced-motion" : ""}`} style={style}>
      <header className="calendar-header" onMouseDown={dragWindow}>
        <div>
          <p className="calendar-product">Nimbrett待办</p>
          <h1>日历</h1>
        </div>
        <button type="button" className="panel-close calendar-close" aria-label="关闭日历" onClick={() => void close()}>
          <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
            <path d="M6 6l12 12M18 6L6 18" />
          </svg>
        </button>
      </header>

      <div className="calendar-month-bar">
        <button
          type="button"
          aria-label="上个月"
          disabled={atFirst}
          onClick={() => show(shiftMonth(shown, -1), -1)}
        >
          ‹
        </button>
        <span className="calendar-month-title">{`${shown.year} 年 ${shown.month} 月`}</span>
        <button type="button" aria-label="下个月" disabled={atLast} onClick={() => show(shiftMonth(shown, 1), 1)}>
          ›
        </button>
        <button type="button" className="calendar-today" onClick={goToday}>
          今天
        </button>
      </div>

      <div className="calendar-weekdays" aria-hidden="true">
        {WEEKDAYS.map((name, index) => (
          <span key={name} className={index >= 5 ? "is-weekend" : undefined}>
            {name}
          </span>
        ))}
      </div>
      <div ref={grid} className="calendar-grid" role="grid" aria-label={`${shown.year}年${shown.month}月`}>
        {cells.map((cell) => {
          const description = describeDay(cell, arrangement);
          const classes = [
            "calendar-day",
            `is-${cell.kind}`,
            cell.inMonth ? "" : "is-outside",
            cell.isToday ? "is-today" : "",
            cell.date === selected ? "is-selected" : "",
          ].filter(Boolean);
          return (
            <button
              key={cell.date}
              type="button"
              role="gridcell"
              className={classes.join(" ")}
              data-date={cell.date}
              title={description}
              aria-label={`${cell.date}，${description}${cell.isToday ? "，今天" : ""}`}
              aria-selected={cell.date === selected}
              disabled={!inRange(cell.year)}
              onClick={() => choose(cell)}
            >
              <span className="calendar-day-number">{cell.day}</span>
              {cell.holiday && (
                <span className="calendar-day-badge">{cell.holiday.isOffDay ? "休" : "班"}</span>
              )}
              <span className="calendar-day-name">{cell.holiday?.name ?? "\u00a0"}</span>
            </button>
          );
        })}
      </div>

      <ul className="calendar-legend">
        <li className="is-holiday">假期休息</li>
        <li className="is-workday">调休补班</li>
        <li className="is-weekend">普通周末</li>
      </ul>

      <section className="calendar-selection" aria-live="polite">
        <p className="calendar-selection-title">{selectionTitle(selectedCell, shown.year)}</p>
        <p className="calendar-selection-text">{describeDay(selectedCell, arrangement)}</p>
      </section>

      <p className="calendar-status">{statusLine(loaded, shown, cells, arrangement)}</p>
      {errorLine && (
        <p className="calendar-error" role="alert">
          {errorLine}
        </p>
      )}

      <footer className="calendar-footer">
        <button
          type="button"
          className="calendar-details-toggle"
          aria-expanded={detailsOpen}
          onClick={() => setDetailsOpen((open) => !open)}
        >
          每月自动检查 <span aria-hidden="true">{detailsOpen ? "⌃" : "⌄"}</span>
        </button>
        {detailsOpen && (
          <div className="calendar-details">
            <p>最近检查：{footerTime(snapshot.lastCheckedAt, "尚未检查")}</p>
            <p>最近更新：{footerTime(snapshot.lastUpdatedAt, "尚无变更")}</p>
            {snapshot.nextCheckAt !== null && <p>下次检查：{footerTime(snapshot.nextCheckAt, "")}</p>}
            {links.map((link) => (
              <a
                key={link.url}
                href={link.url}
                target="_blank"
                rel="noreferrer"
                onClick={(event) => openNotice(event, link.url)}
              >
                {link.label}
              </a>
            ))}
            <button type="button" className="calendar-refresh" disabled={refreshBusy} onClick={() => void refresh()}>
              {refreshBusy ? "正在检查…" : `检查 ${shown.year} 年安排`}
            </button>
          </div>
        )}
      </footer>
    </main>
  );
}
