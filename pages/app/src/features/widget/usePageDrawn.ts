// The widget's window is shown once the page has drawn the component and,
// for a new one, once its title field has the focus: keys typed from the
// request on then land in the title (the shell holds them meanwhile), and no
// restored widget shows as an empty pane first.
import { useEffect, useRef } from "react";
import { loadEditor } from "../../shared/rich-text/lazyEditor";
import { emit } from "../../shared/shell/client";

export const PAGE_DRAWN_EVENT = "page-drawn";

const titleTakesKeys = () => document.activeElement?.closest('.todo-title [contenteditable="true"]') != null;

// `settled`: the component is drawn, or its load failed and says so.
export function usePageDrawn(settled: boolean, isNew: boolean) {
  const told = useRef(false);
  useEffect(() => {
    // The title's editor comes with the data, not after it.
    if (isNew) loadEditor().catch(() => {});
  }, [isNew]);
  useEffect(() => {
    if (told.current || !settled) return;
    const tell = () => {
      if (told.current) return;
      told.current = true;
      emit(PAGE_DRAWN_EVENT).catch(() => {});
    };
    if (!isNew || titleTakesKeys()) {
      tell();
      return;
    }
    const focused = () => {
      if (titleTakesKeys()) tell();
    };
    document.addEventListener("focusin", focused, true);
    return () => document.removeEventListener("focusin", focused, true);
  }, [settled, isNew]);
}
