export interface SurfaceRecord {
  revision: number;
  glass: boolean;
  light: boolean;
  opacity: number;
}

export interface SurfaceMarks {
  surface: "glass" | "original";
  light: "true" | "false";
  rgb: string;
  alpha: string;
}

export function readSurfaceRecord(value: unknown): SurfaceRecord | null {
  const v = value as Partial<SurfaceRecord> | null;
  if (!v || typeof v !== "object") return null;
  if (typeof v.revision !== "number" || !Number.isFinite(v.revision)) return null;
  const opacity = typeof v.opacity === "number" && Number.isFinite(v.opacity) ? v.opacity : 0;
  return { revision: v.revision, glass: v.glass === true, light: v.light === true, opacity };
}

// An equal revision is applied again: the native side resends the current
// record when a window asks for it.
export const surfaceAccepted = (last: number | null, record: SurfaceRecord) => last === null || record.revision >= last;

export function surfaceMarks(record: SurfaceRecord): SurfaceMarks {
  const alpha = record.light ? 0.06 + 0.45 * record.opacity : 0.035 + 0.38 * record.opacity;
  return {
    surface: record.glass ? "glass" : "original",
    light: record.light ? "true" : "false",
    rgb: record.light ? "250 247 241" : "9 18 30",
    alpha: String(Math.round(alpha * 10000) / 10000),
  };
}
