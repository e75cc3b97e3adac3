// The page's glass elements as the native glass needs them: where each one
// is, and the shape, turn, corner and opacity it is drawn with.

export const GLASS_SELECTOR =
  ".context-menu,.component-submenu,.vael-orb,.vael-edge-handle,.vael-label,.vael-fan-meta,.vael-context,.vael-controls,.vael-new-choices,.vael-launcher-error,.vael-welcome,.vael-detail,.task-detail-shell";

// A context menu is measured before it is shown, while it is still fading
// in at opacity 0.
const UNPRESENTED_MENU = ".component-menu-window[data-presented=false]";

export interface SurfaceRegion {
  x: number;
  y: number;
  width: number;
  height: number;
  shapeWidth: number;
  shapeHeight: number;
  rotation: number;
  radius: number;
  alpha: number;
}

// The linear part [a c; b d] of a CSS transform; translation does not change
// a shape.
type Linear = [a: number, b: number, c: number, d: number];

const IDENTITY: Linear = [1, 0, 0, 1];

// Computed transforms are always matrix() or matrix3d().
function linearOf(transform: string): Linear {
  const values = /^matrix(3d)?\(([^)]*)\)$/.exec(transform.trim());
  if (!values) return IDENTITY;
  const numbers = values[2].split(",").map(Number);
  const [a, b, c, d] = values[1] ? [numbers[0], numbers[1], numbers[4], numbers[5]] : numbers;
  return [a, b, c, d].every(Number.isFinite) ? [a, b, c, d] : IDENTITY;
}

// outer × inner, so that the outermost transform ends up outermost.
function multiply([ta, tb, tc, td]: Linear, [a, b, c, d]: Linear): Linear {
  return [ta * a + tc * b, tb * a + td * b, ta * c + tc * d, tb * c + td * d];
}

export function glassElements(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>(GLASS_SELECTOR)];
}

function measure(element: HTMLElement): SurfaceRegion | null {
  const rect = element.getBoundingClientRect();
  const style = getComputedStyle(element);
  const unpresented = element.closest(UNPRESENTED_MENU) !== null;
  let alpha = 1;
  let matrix = IDENTITY;
  for (let node: Element | null = element; node; node = node.parentElement) {
    const computed = node === element ? style : getComputedStyle(node);
    if (computed.display === "none" || computed.visibility === "hidden") return null;
    if (!unpresented) alpha *= Number(computed.opacity || 1);
    if (computed.transform && computed.transform !== "none") matrix = multiply(linearOf(computed.transform), matrix);
  }
  if (rect.width === 0 || rect.height === 0 || alpha < 0.005) return null;
  if (rect.right <= 0 || rect.bottom <= 0 || rect.left >= window.innerWidth || rect.top >= window.innerHeight) {
    return null;
  }
  const [a, b, c, d] = matrix;
  const scaleX = Math.hypot(a, b);
  const scaleY = Math.hypot(c, d);
  const shapeWidth = element.offsetWidth * scaleX;
  const shapeHeight = element.offsetHeight * scaleY;
  const corner = parseFloat(style.borderTopLeftRadius);
  return {
    x: rect.left,
    y: rect.top,
    width: rect.width,
    height: rect.height,
    shapeWidth,
    shapeHeight,
    rotation: (Math.atan2(b, a) * 180) / Math.PI,
    radius: Math.min((Number.isFinite(corner) ? corner : 0) * Math.min(scaleX, scaleY), shapeWidth / 2, shapeHeight / 2),
    alpha: Math.min(1, Math.max(0, alpha)),
  };
}

export function measureRegions(): SurfaceRegion[] {
  return glassElements().flatMap((element) => measure(element) ?? []);
}
