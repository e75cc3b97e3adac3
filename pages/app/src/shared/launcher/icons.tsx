// The line icons of the launcher and the detail windows: 24-unit drawings
// with round caps and joins in the current text colour.
import type { ReactNode, SVGProps } from "react";

export type ControlIconName =
  | "plus"
  | "search"
  | "capture"
  | "calendar"
  | "annual"
  | "modules"
  | "review"
  | "ai"
  | "projects"
  | "settings"
  | "visibility"
  | "quit";

// The grid and the stroke are the icon's own; callers add classes and labels.
type IconProps = Omit<SVGProps<SVGSVGElement>, "viewBox" | "strokeWidth">;

function LineIcon({ strokeWidth, children, ...rest }: IconProps & { strokeWidth: number }) {
  return (
    <svg
      viewBox="0 0 24 24"
      width="24"
      height="24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...rest}
    >
      {children}
    </svg>
  );
}

const FOLDER = (
  <path
    d="M3.5 7.5A1.5 1.5 0 0 1 5 6h4l2 2h8a1.5 1.5 0 0 1 1.5 1.5v8A1.5 1.5 0 0 1 19 19H5a1.5 1.5 0 0 1-1.5-1.5z"
  />
);

const CONTROL_DRAWINGS: Record<ControlIconName, ReactNode> = {
  plus: <path d="M12 5v14M5 12h14" />,
  search: (
    <>
      <circle cx="11" cy="11" r="6" />
      <path d="m15.5 15.5 4 4" />
    </>
  ),
  capture: (
    <>
      <path d="M4 8V5.5A1.5 1.5 0 0 1 5.5 4H8M16 4h2.5A1.5 1.5 0 0 1 20 5.5V8" />
      <path d="M20 16v2.5a1.5 1.5 0 0 1-1.5 1.5H16M8 20H5.5A1.5 1.5 0 0 1 4 18.5V16" />
      <circle cx="12" cy="12" r="3" />
    </>
  ),
  calendar: (
    <>
      <rect x="4" y="5.5" width="16" height="14.5" rx="2" />
      <path d="M4 10h16M8.5 3.5v4M15.5 3.5v4" />
    </>
  ),
  annual: (
    <>
      <circle cx="12" cy="12" r="8" />
      <circle cx="12" cy="12" r="4" />
      <path d="M12 12h.01" />
    </>
  ),
  modules: (
    <>
      <rect x="4" y="4" width="6.5" height="6.5" rx="1.5" />
      <rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5" />
      <rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5" />
      <rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5" />
    </>
  ),
  review: (
    <>
      <path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3" />
      <path d="M4.5 4.5v3.5H8" />
      <path d="M12 8.5V12l2.5 2" />
    </>
  ),
  ai: (
    <>
      <path d="M12 3.5 13.8 10.2 20.5 12l-6.7 1.8L12 20.5l-1.8-6.7L3.5 12l6.7-1.8z" />
      <path d="M18.5 3.5v3M17 5h3" />
    </>
  ),
  projects: (
    <>
      {FOLDER}
      <path d="M3.5 11h17" />
    </>
  ),
  settings: (
    <>
      <path d="M4 7h9M17 7h3M4 17h3M11 17h9" />
      <circle cx="15" cy="7" r="2" />
      <circle cx="9" cy="17" r="2" />
    </>
  ),
  visibility: (
    <>
      <path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z" />
      <circle cx="12" cy="12" r="2.8" />
    </>
  ),
  quit: (
    <>
      <path d="M12 3.5v7" />
      <path d="M7 6.3a7.5 7.5 0 1 0 10 0" />
    </>
  ),
};

export function ControlIcon({ name, ...rest }: { name: ControlIconName } & IconProps) {
  return (
    <LineIcon strokeWidth={1.6} data-icon={name} {...rest}>
      {CONTROL_DRAWINGS[name]}
    </LineIcon>
  );
}

// A folder for projects, four bars for analyses, a page with lines for the
// rest.
export function KindIcon({ kind, ...rest }: { kind: string } & IconProps) {
  const drawing =
    kind === "project" ? (
      FOLDER
    ) : kind === "analysis" ? (
      <path d="M5 19.5v-5M10 19.5v-9M15 19.5v-7M20 19.5V5" />
    ) : (
      <>
        <path d="M6.5 3.5h7l4 4v11.5a1.5 1.5 0 0 1-1.5 1.5h-9.5A1.5 1.5 0 0 1 5 19V5a1.5 1.5 0 0 1 1.5-1.5z" />
        <path d="M13.5 3.5v4h4M8.5 12h7M8.5 15.5h5" />
      </>
    );
  return (
    <LineIcon strokeWidth={1.7} data-kind={kind} {...rest}>
      {drawing}
    </LineIcon>
  );
}

// The orb's own mark: an open square with an arrow leaving it.
export function OrbGlyph(props: IconProps) {
  return (
    <svg
      viewBox="0 0 32 32"
      width="32"
      height="32"
      fill="none"
      stroke="currentColor"
      strokeWidth={2.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...props}
    >
      <path d="M15 7H10a3 3 0 0 0-3 3v12a3 3 0 0 0 3 3h12a3 3 0 0 0 3-3v-5" />
      <path d="M16 16 25 7M18.5 7H25v6.5" />
    </svg>
  );
}
