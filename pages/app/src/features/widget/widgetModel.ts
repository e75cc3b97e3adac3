// The widget's decisions that need no page: what a first load shows, the
// classes its frame carries, which surface is up, and where the focus goes
// after the title or a project's due date.
import type { ComponentRecord, RichDocument } from "../../shared/records";
import type { Loaded } from "./useWidgetTasks";

export const DAILY_DEFAULT_ID = "daily-default";

export interface RichText {
  text: string;
  document: RichDocument | null;
}

// The component of a first load with its note body and title as formatted
// text, or null when the load brought no component.
export function firstLoad(loaded: Loaded | null): { component: ComponentRecord; body: RichText; title: RichText } | null {
  const component = loaded?.component;
  if (!component) return null;
  return {
    component,
    body: { text: component.body ?? "", document: loaded.formats[`${component.id}:body`] ?? null },
    title: { text: component.title, document: loaded.formats[`${component.id}:title`] ?? null },
  };
}

export interface FrameState {
  pointerInside: boolean;
  bordersVisible: boolean;
  paper: boolean;
}

export function frameClasses(record: ComponentRecord, { pointerInside, bordersVisible, paper }: FrameState): string {
  return [
    "todo-widget",
    record.collapsed && "is-collapsed",
    record.locked && "is-locked",
    pointerInside && "is-pointer-inside",
    !bordersVisible && "borders-hidden",
    paper && "is-paper",
  ]
    .filter(Boolean)
    .join(" ");
}

// After Enter on the title the focus moves on to a project's start date or
// a note's body; a to-do list has no field after its title.
export function fieldAfterTitle(kind: ComponentRecord["kind"]): string | null {
  if (kind === "project") return '.project-dates input[aria-label="项目开始日期"]';
  if (kind === "note") return '.widget-content [aria-label="笔记正文"]';
  return null;
}

// The settings popover or the close prompt; at most one is open.
export type Surface = { kind: "settings" } | { kind: "close" };

// Closing the settings leaves a close prompt as it is.
export function withoutSettings(open: Surface | null): Surface | null {
  return open?.kind === "settings" ? null : open;
}

// The header's settings button opens the settings, or closes them again.
export function settingsToggled(open: Surface | null): Surface | null {
  return open?.kind === "settings" ? null : { kind: "settings" };
}

export interface SurfacesShown {
  settings: boolean;
  closePrompt: boolean;
  // The bar with a failed state save and its retry.
  stateBar: boolean;
}

// A folded widget shows no settings; while they show, they carry a failed
// state save themselves and the bar gives way.
export function surfacesShown(surface: Surface | null, collapsed: boolean, stateError: string): SurfacesShown {
  const settings = surface?.kind === "settings" && !collapsed;
  return { settings, closePrompt: surface?.kind === "close", stateBar: stateError !== "" && !settings };
}

// Enter in a project's due date goes on to the first task, or starts one
// where there is none.
export function afterDueDate(tasks: readonly { id: string }[]): { edit: string } | { create: true } {
  const first = tasks[0];
  return first ? { edit: first.id } : { create: true };
}
