// The footer's yearly check: when the arrangement was last checked and
// changed, the notices it comes from, and a refresh of the shown year.
import type { MouseEvent } from "react";
import { footerTime, type CalendarSnapshot, type NoticeLink } from "./calendarModel";

interface Props {
  snapshot: CalendarSnapshot;
  links: NoticeLink[];
  year: number;
  open: boolean;
  refreshBusy: boolean;
  onToggle: () => void;
  onRefresh: () => void;
  onNotice: (event: MouseEvent, url: string) => void;
}

export function CalendarFooter({ snapshot, links, year, open, refreshBusy, onToggle, onRefresh, onNotice }: Props) {
  return (
    <footer className="calendar-footer">
      <button type="button" className="calendar-details-toggle" aria-expanded={open} onClick={onToggle}>
        每月自动检查 <span aria-hidden="true">{open ? "⌃" : "⌄"}</span>
      </button>
      {open && (
        <div className="calendar-details">
          <p>最近检查：{footerTime(snapshot.lastCheckedAt, "尚未检查")}</p>
          <p>最近更新：{footerTime(snapshot.lastUpdatedAt, "尚无变更")}</p>
          {snapshot.nextCheckAt !== null && <p>下次检查：{footerTime(snapshot.nextCheckAt, "")}</p>}
          {links.map((link) => (
            <a key={link.url} href={link.url} target="_blank" rel="noreferrer" onClick={(event) => onNotice(event, link.url)}>
              {link.label}
            </a>
          ))}
          <button type="button" className="calendar-refresh" disabled={refreshBusy} onClick={onRefresh}>
            {refreshBusy ? "正在检查…" : `检查 ${year} 年安排`}
          </button>
        </div>
      )}
    </footer>
  );
}
