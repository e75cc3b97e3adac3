// Line icons of the screenshot pages, drawn in the current text colour.
const PATHS: Record<string, string> = {
  arrow: "M5 19 19 5M10 5h9v9",
  rectangle: "M4 6h16v12H4z",
  text: "M5 5h14M12 5v14M9 19h6",
  pen: "M4 20l4-1L19 8l-3-3L5 16zM14 7l3 3",
  mosaic: "M4 4h5v5H4zM15 4h5v5h-5zM9.5 9.5h5v5h-5zM4 15h5v5H4zM15 15h5v5h-5z",
  redact: "M4 7h16v10H4zM4 7l16 10",
  undo: "M9 5 4 10l5 5M4 10h11a5 5 0 0 1 0 10h-4",
  redo: "M15 5l5 5-5 5M20 10H9a5 5 0 0 0 0 10h4",
  copy: "M8 8h11v11H8zM5 16V5h11",
  save: "M12 4v11M7 10l5 5 5-5M5 20h14",
  pin: "M9 4h6l-1 6 3 3H7l3-3zM12 13v7",
  close: "M6 6l12 12M18 6 6 18",
  folder: "M3 6h6l2 2h10v11H3z",
  region: "M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5",
  window: "M3 5h18v14H3zM3 9h18",
  fullscreen: "M3 3h18v18H3zM8 8h8v8H8z",
};

export function ScreenshotIcon({ name }: { name: string }) {
  return (
    <svg
      width="24"
      height="24"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.6"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={PATHS[name] ?? PATHS.region} />
    </svg>
  );
}
