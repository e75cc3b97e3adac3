// The component record as the page last loaded it, changed in place by the
// page's own saves. The ref always holds the newest record, so that steps
// that run after waiting on a native answer see what the user did meanwhile.
import { useCallback, useRef, useState, type RefObject } from "react";
import type { ComponentRecord } from "../../shared/records";

export type RecordPatch = Partial<ComponentRecord> | ((record: ComponentRecord) => Partial<ComponentRecord>);

export interface WidgetRecord {
  record: ComponentRecord | null;
  current: RefObject<ComponentRecord | null>;
  replace(record: ComponentRecord): void;
  // Changes a loaded record; before the record is loaded it does nothing.
  patch(change: RecordPatch): ComponentRecord | null;
}

export function useWidgetRecord(): WidgetRecord {
  const [record, setRecord] = useState<ComponentRecord | null>(null);
  const current = useRef<ComponentRecord | null>(null);
  const replace = useCallback((next: ComponentRecord) => {
    current.current = next;
    setRecord(next);
  }, []);
  const patch = useCallback((change: RecordPatch) => {
    const base = current.current;
    if (!base) return null;
    const next = { ...base, ...(typeof change === "function" ? change(base) : change) };
    current.current = next;
    setRecord(next);
    return next;
  }, []);
  return { record, current, replace, patch };
}
