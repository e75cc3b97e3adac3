// The calendar window: one month, Monday first, with the days off and the
// adjusted working days of the public holiday arrangement, the selected
// day's description and the yearly check in the footer.
import { useMemo, type CSSProperties, type MouseEvent } from "react";
import { shiftMonth, todayInShanghai } from "../../shared/date-field/dateRules";
import { useMotionPreference, usePanelSwitch } from "../../shared/motion/motion";
import { isInShell } from "../../shared/shell/client";
import { getCurrentWindow } from "../../shared/shell/window";
import { CalendarFooter } from "./CalendarFooter";
import { CalendarGrid } from "./CalendarGrid";
import { arrangementOf, dayCell, describeDay, monthCells, noticeLinks, selectionTitle, statusLine } from "./calendarModel";
import { atFirstMonth, atLastMonth, errorLine, monthOf } from "./calendarState";
import { useCalendar } from "./useCalendar";
import { useCalendarAppearance } from "./useCalendarAppearance";
import "./calendar.css";

const dragWindow = (event: MouseEvent) => {
  if (event.button !== 0 || !isInShell()) return;
  if ((event.target as Element).closest("button, a")) return;
  event.preventDefault();
  getCurrentWindow()
    .startDragging()
    .catch(() => {});
};

export default function CalendarPage() {
  useMotionPreference();
  const appearance = useCalendarAppearance();
  const { state, dispatch, close, refresh, openNotice } = useCalendar();
  const { today, shown, selected, snapshot } = state;

  const arrangement = useMemo(() => arrangementOf(snapshot), [snapshot]);
  const cells = useMemo(() => monthCells(shown, today, arrangement), [shown, today, arrangement]);
  const selectedCell = useMemo(
    () => cells.find((cell) => cell.date === selected) ?? dayCell(selected, monthOf(selected), today, arrangement),
    [cells, selected, today, arrangement],
  );
  const grid = usePanelSwitch<HTMLDivElement>(`${shown.year}-${shown.month}`, state.direction);
  const error = errorLine(state);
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
          disabled={atFirstMonth(state)}
          onClick={() => dispatch({ type: "show", month: shiftMonth(shown, -1), towards: -1 })}
        >
          ‹
        </button>
        <span className="calendar-month-title">{`${shown.year} 年 ${shown.month} 月`}</span>
        <button
          type="button"
          aria-label="下个月"
          disabled={atLastMonth(state)}
          onClick={() => dispatch({ type: "show", month: shiftMonth(shown, 1), towards: 1 })}
        >
          ›
        </button>
        <button type="button" className="calendar-today" onClick={() => dispatch({ type: "goToday", today: todayInShanghai() })}>
          今天
        </button>
      </div>

      <CalendarGrid
        grid={grid}
        shown={shown}
        cells={cells}
        arrangement={arrangement}
        selected={selected}
        onChoose={(cell) => dispatch({ type: "choose", cell })}
      />

      <ul className="calendar-legend">
        <li className="is-holiday">假期休息</li>
        <li className="is-workday">调休补班</li>
        <li className="is-weekend">普通周末</li>
      </ul>

      <section className="calendar-selection" aria-live="polite">
        <p className="calendar-selection-title">{selectionTitle(selectedCell, shown.year)}</p>
        <p className="calendar-selection-text">{describeDay(selectedCell, arrangement)}</p>
      </section>

      <p className="calendar-status">{statusLine(state.loaded, shown, cells, arrangement)}</p>
      {error && (
        <p className="calendar-error" role="alert">
          {error}
        </p>
      )}

      <CalendarFooter
        snapshot={snapshot}
        links={noticeLinks(snapshot, shown.year)}
        year={shown.year}
        open={state.detailsOpen}
        refreshBusy={state.refreshing || snapshot.updating}
        onToggle={() => dispatch({ type: "toggleDetails" })}
        onRefresh={() => void refresh()}
        onNotice={openNotice}
      />
    </main>
  );
}
