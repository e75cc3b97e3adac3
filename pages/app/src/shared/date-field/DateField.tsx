// A date typed as 2026/10/16 or picked from a month calendar. Only strict
// dates are committed; anything else is marked and kept for correction.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { useTransientSurface } from "../hooks/useTransientSurface";
import {
  addDays,
  formatDate,
  isStrictDate,
  monthGrid,
  parseDate,
  shiftMonth,
  todayInShanghai,
  type YearMonth,
} from "./dateRules";
import { placePopover, popoverLimits, type PopoverPlace } from "./placement";
import "./dateField.css";

export interface DateFieldProps {
  value: string | null;
  label: string;
  pickerLabel: string;
  // May answer a promise; Enter moves on only once it has settled well.
  onCommit(value: string | null): unknown;
  onEnter?(): void;
}

const INVALID_TEXT = "请输入有效日期，例如 2026/10/16";
const WEEKDAYS = ["一", "二", "三", "四", "五", "六", "日"];

const shown = (date: string | null) => (date ? date.replaceAll("-", "/") : "");
const normalise = (text: string) => text.trim().replaceAll("/", "-");
const monthOf = (date: string): YearMonth => parseDate(date);

export function DateField({ value, label, pickerLabel, onCommit, onEnter }: DateFieldProps) {
  const [text, setText] = useState(shown(value));
  const [invalid, setInvalid] = useState(false);
  const [focusDate, setFocusDate] = useState<string | null>(null);
  const [open, setOpen] = useTransientSurface<true>(() => picker.current?.focus());
  const picker = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);

  // The value as last committed from here, so that a blur right after Enter
  // does not commit the same date again before the owner's value follows.
  const current = useRef(value);

  useEffect(() => {
    current.current = value;
    setText(shown(value));
    setInvalid(false);
  }, [value]);

  const given = useRef(value);
  given.current = value;

  // A failed save leaves the owner's value where it was, so the same date
  // can be committed again.
  const commit = (next: string | null): Promise<unknown> | undefined => {
    if (next === current.current) return undefined;
    current.current = next;
    const saving = Promise.resolve(onCommit(next));
    saving.catch(() => {
      if (current.current === next) current.current = given.current;
    });
    return saving;
  };

  // Answers whether the text was a date (or empty), and what its commit
  // answered.
  const commitText = (): { valid: boolean; saving?: unknown } => {
    const normalised = normalise(text);
    if (normalised !== "" && !isStrictDate(normalised)) {
      setInvalid(true);
      return { valid: false };
    }
    setInvalid(false);
    setText(shown(normalised));
    return { valid: true, saving: commit(normalised === "" ? null : normalised) };
  };

  const commitPicked = (date: string | null) => {
    void commit(date);
    setText(shown(date));
    setInvalid(false);
    setOpen(null);
    picker.current?.focus();
  };

  const toggle = () => {
    if (open) {
      setOpen(null);
      return;
    }
    const typed = normalise(text);
    setFocusDate(isStrictDate(typed) ? typed : (value ?? todayInShanghai()));
    setOpen(true);
  };

  const onInputKey = async (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "ArrowDown" && event.altKey) {
      event.preventDefault();
      toggle();
    } else if (event.key === "Enter") {
      event.preventDefault();
      const { valid, saving } = commitText();
      // A failed save stays where it is; the owner shows why.
      if (valid) await Promise.resolve(saving).then(() => onEnter?.(), () => {});
    }
  };

  return (
    <span className="date-field" onMouseDown={(event) => event.stopPropagation()}>
      <input
        type="text"
        inputMode="numeric"
        aria-label={label}
        placeholder="选择日期"
        value={text}
        aria-invalid={invalid || undefined}
        title={invalid ? INVALID_TEXT : undefined}
        className={invalid ? "is-invalid" : undefined}
        onChange={(event) => {
          setText(event.target.value);
          setInvalid(false);
        }}
        onBlur={(event) => {
          if (popover.current?.contains(event.relatedTarget as Node | null)) return;
          commitText();
        }}
        onKeyDown={onInputKey}
      />
      <button
        ref={picker}
        type="button"
        className="date-field-picker"
        aria-label={pickerLabel}
        aria-haspopup="dialog"
        aria-expanded={open === true}
        onClick={toggle}
      >
        <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
          <rect x="2" y="3" width="12" height="11" rx="2" fill="none" stroke="currentColor" strokeWidth="1.4" />
          <path d="M2 6.5h12M5.5 1.5v3M10.5 1.5v3" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
        </svg>
      </button>
      {open && focusDate && (
        <DatePopover
          ref={popover}
          label={pickerLabel}
          value={value}
          focusDate={focusDate}
          picker={picker.current}
          onFocusDate={setFocusDate}
          onPick={commitPicked}
          onDismiss={() => setOpen(null)}
        />
      )}
    </span>
  );
}

interface PopoverProps {
  ref: React.Ref<HTMLDivElement>;
  label: string;
  value: string | null;
  focusDate: string;
  picker: HTMLButtonElement | null;
  onFocusDate(date: string): void;
  onPick(date: string | null): void;
  onDismiss(): void;
}

const ARROWS: Record<string, number> = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 };

// Where the popover goes beside its picker, followed as either moves or
// changes size; a press outside both dismisses it.
function usePopoverPlace(
  element: RefObject<HTMLDivElement | null>,
  picker: HTMLButtonElement | null,
  onDismiss: () => void,
) {
  const [place, setPlace] = useState<PopoverPlace | null>(null);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  useLayoutEffect(() => {
    const box = element.current;
    if (!box || !picker) return;
    const position = () => {
      const { width, height } = box.getBoundingClientRect();
      setPlace(placePopover(picker.getBoundingClientRect(), { width, height }, popoverLimits(picker), window.innerWidth));
    };
    position();
    const sizes = new ResizeObserver(position);
    sizes.observe(box);
    window.addEventListener("resize", position);
    window.addEventListener("scroll", position, true);
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!box.contains(target) && !picker.contains(target)) dismiss.current();
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => {
      sizes.disconnect();
      window.removeEventListener("resize", position);
      window.removeEventListener("scroll", position, true);
      document.removeEventListener("pointerdown", onPointerDown, true);
    };
  }, [picker]);
  return place;
}

function DatePopover({ ref, label, value, focusDate, picker, onFocusDate, onPick, onDismiss }: PopoverProps) {
  const element = useRef<HTMLDivElement>(null);
  const place = usePopoverPlace(element, picker, onDismiss);
  const shownMonth = monthOf(focusDate);
  const today = todayInShanghai();

  const setRefs = (node: HTMLDivElement | null) => {
    element.current = node;
    if (typeof ref === "function") ref(node);
    else if (ref) ref.current = node;
  };

  const shiftShown = (by: number) => {
    const next = shiftMonth(shownMonth, by);
    if (next.year < 1 || next.year > 9999) return;
    onFocusDate(formatDate(next.year, next.month, 1));
  };


  // The popover is hidden until it is placed, and a hidden button takes no
  // focus: the focus day is focused once the popover shows.
  const placed = place !== null;
  useEffect(() => {
    if (placed) element.current?.querySelector<HTMLButtonElement>(`[data-date="${focusDate}"]`)?.focus();
  }, [focusDate, placed]);

  const onGridKey = (event: KeyboardEvent) => {
    const days = ARROWS[event.key];
    if (days !== undefined) {
      event.preventDefault();
      const next = addDays(focusDate, days);
      if (parseDate(next).year >= 1 && parseDate(next).year <= 9999) onFocusDate(next);
    } else if (event.key === "PageUp" || event.key === "PageDown") {
      event.preventDefault();
      shiftShown(event.key === "PageUp" ? -1 : 1);
    }
  };

  return (
    <div
      ref={setRefs}
      className={`date-popover${place?.above ? " is-above" : ""}`}
      role="dialog"
      aria-label={label}
      style={place ? { top: place.top, left: place.left, maxHeight: place.maxHeight } : { visibility: "hidden" }}
      onMouseDown={(event) => event.stopPropagation()}
      onContextMenu={(event) => event.preventDefault()}
    >
      <div className="date-popover-header">
        <button type="button" aria-label="上个月" onClick={() => shiftShown(-1)}>
          ‹
        </button>
        <span>
          {shownMonth.year} 年 {shownMonth.month} 月
        </span>
        <button type="button" aria-label="下个月" onClick={() => shiftShown(1)}>
          ›
        </button>
      </div>
      <div className="date-popover-weekdays" aria-hidden="true">
        {WEEKDAYS.map((day) => (
          <span key={day}>{day}</span>
        ))}
      </div>
      <div
        className="date-popover-grid"
        role="grid"
        aria-label={`${shownMonth.year}年${shownMonth.month}月`}
        onKeyDown={onGridKey}
      >
        {monthGrid(shownMonth).map((date) => {
          const { month, day } = parseDate(date);
          const classes = [
            month !== shownMonth.month && "is-outside",
            date === today && "is-today",
            date === value && "is-selected",
          ].filter(Boolean);
          return (
            <button
              key={date}
              type="button"
              role="gridcell"
              data-date={date}
              aria-label={date}
              aria-selected={date === value}
              tabIndex={date === focusDate ? 0 : -1}
              className={classes.join(" ") || undefined}
              onClick={() => onPick(date)}
            >
              {day}
            </button>
          );
        })}
      </div>
      <div className="date-popover-footer">
        <button type="button" onClick={() => onPick(null)}>
          清除
        </button>
        <button type="button" onClick={() => onPick(todayInShanghai())}>
          今天
        </button>
      </div>
    </div>
  );
}
