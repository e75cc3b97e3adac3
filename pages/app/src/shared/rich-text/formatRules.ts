// What a pasted or dropped element may carry into a text style: an opaque
// colour and a font size within the sizes the widgets can show.

const OPAQUE_HEX = /^#[0-9a-f]{6}$/i;
const FONT_SIZE = /^([0-9.]+)(px|pt)$/;

let canvas: CanvasRenderingContext2D | null | undefined;

// The browser's own colour parser: a canvas normalises any CSS colour to
// "#rrggbb" when it is opaque and to rgba() otherwise. A colour it cannot
// read leaves the previous one standing, so it is read against two
// different starting colours.
function normaliseColour(value: string): string | null {
  canvas ??= document.createElement("canvas").getContext("2d");
  if (!canvas) return null;
  canvas.fillStyle = "#000000";
  canvas.fillStyle = value;
  const fromBlack = String(canvas.fillStyle);
  canvas.fillStyle = "#ffffff";
  canvas.fillStyle = value;
  return String(canvas.fillStyle) === fromBlack ? fromBlack : null;
}

export function pastedColour(element: HTMLElement): string | null {
  const value = element.style.color;
  if (!value) return null;
  const colour = normaliseColour(value);
  return colour !== null && OPAQUE_HEX.test(colour) ? colour.toLowerCase() : null;
}

export function pastedFontSize(element: HTMLElement): string | null {
  const match = FONT_SIZE.exec(element.style.fontSize);
  if (!match) return null;
  const pixels = Number(match[1]) * (match[2] === "pt" ? 4 / 3 : 1);
  if (!Number.isFinite(pixels)) return null;
  return `${Math.min(48, Math.max(10, Math.round(pixels)))}px`;
}
