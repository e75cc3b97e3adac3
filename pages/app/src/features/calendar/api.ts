// The commands of the calendar window. Each call resolves with the command's
// answer and rejects with its failure text unchanged.
import { invoke } from "../../shared/shell/client";
import type { CalendarSnapshot } from "./calendarModel";

export interface CalendarAppearance {
  opacity: number;
  fontSize: number;
  reduceMotion: boolean;
}

export const calendarApi = {
  snapshot: () => invoke<CalendarSnapshot>("calendar_snapshot"),
  refresh: (year: number) => invoke<CalendarSnapshot>("calendar_refresh", { year }),
  launcherSettings: () => invoke<CalendarAppearance>("get_launcher_settings"),
  openOutside: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
};
