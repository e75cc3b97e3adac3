// Where the date popover goes: under its picker button when it fits above
// the lower limit, else over the button when that stays below the upper
// limit, else under it; right edges aligned, kept 8 px inside the window.

const GAP = 8;
const MIN_SPAN = 96;

export interface PopoverLimits {
  upper: number;
  lower: number;
}

export interface PopoverPlace {
  top: number;
  left: number;
  maxHeight: number;
  above: boolean;
}

// The limits inside a component widget: below its header, above its format
// corner; else the window's edges.
export function popoverLimits(button: HTMLElement): PopoverLimits {
  const widget = button.closest(".todo-widget");
  const header = widget?.querySelector(".todo-header");
  const corner = widget?.querySelector(".rich-format-corner");
  const upper = Math.max(GAP, header ? header.getBoundingClientRect().bottom + GAP : GAP);
  const lower = corner ? corner.getBoundingClientRect().top - GAP : window.innerHeight - GAP;
  return { upper, lower: Math.max(lower, upper + MIN_SPAN) };
}

export function placePopover(
  button: DOMRect,
  size: { width: number; height: number },
  { upper, lower }: PopoverLimits,
  windowWidth: number,
): PopoverPlace {
  const maxHeight = lower - upper;
  const height = Math.min(size.height, maxHeight);
  const below = button.bottom + GAP;
  const over = button.top - GAP - height;
  const above = below + height > lower && over >= upper;
  const top = Math.max(upper, Math.min(above ? over : below, lower - height));
  const left = Math.max(GAP, Math.min(button.right - size.width, windowWidth - GAP - size.width));
  return { top, left, maxHeight, above };
}
