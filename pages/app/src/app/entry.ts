// The slide-in side of a detail window, as the entry module reads it from
// the address.

// The horizontal start offset of a detail window's entrance, or null when the
// address names no side (the property is then left unset).
export function detailEntryX(entrySide: string | null): string | null {
  if (!entrySide) return null;
  if (entrySide === "right") return "8px";
  if (entrySide === "left") return "-8px";
  return "0px";
}
