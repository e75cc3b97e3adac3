// The style sheets of the pages that only some windows show. Every window
// requests them all, after the App page's own, in the order the pages bring
// them, so each holds every page style sheet with the same cascade; a page's
// scripts load only in the windows that show it.
export const PAGE_STYLES: readonly (() => Promise<unknown>)[] = [
  () => import("../shared/surface/surface.css"),
  () => import("../features/launcher/launcher.css"),
  () => import("../features/calendar/calendar.css"),
  () => import("../shared/screenshot-attachments/ScreenshotAttachments.css"),
  () => import("../features/detail/UpdatePanel.css"),
  () => import("../features/detail/detail.css"),
  () => import("../features/task-detail/taskDetail.css"),
  () => import("../features/screenshot/ScreenshotEditor.css"),
  () => import("../features/screenshot/ScreenshotPin.css"),
];
