// The month grid, Monday first: each day with its holiday name and its
// 休 or 班 badge.
import type { RefObject } from "react";
import type { YearMonth } from "../../shared/date-field/dateRules";
import { describeDay, inRange, type Arrangement, type DayCell } from "./calendarModel";

const WEEKDAYS = ["周一", "周二", "周三", "周四", "周五", "周六", "周日"];

interface Props {
  grid: RefObject<HTMLDivElement | null>;
  shown: YearMonth;
  cells: DayCell[];
  arrangement: Arrangement;
  selected: string;
  onChoose: (cell: DayCell) => void;
}

export function CalendarGrid({ grid, shown, cells, arrangement, selected, onChoose }: Props) {
  return (
    <>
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
              onClick={() => onChoose(cell)}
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
    </>
  );
}
