// The frame every list page shares: the dark glass panel, its header with
// close and new buttons, the search field or caption, the error line and
// the row area with its empty state.
import { useCallback, useEffect, useRef, useState, type ReactElement, type ReactNode, type RefObject } from "react";
import { fadeOutThen } from "../../shared/motion/motion";
import { usePanelDismiss } from "../../shared/hooks/usePanelDismiss";
import { getCurrentWindow } from "../../shared/shell/window";
import { VisibleRows } from "../../shared/visible-rows/VisibleRows";
import "./lists.css";
import { failureText } from "../../shared/shell/failureText";


// The rows of a list command. Only the latest load lands, so a reload that
// answers late cannot bring back rows an earlier one has replaced.
export function useListRows<Row>(load: () => Promise<Row[]>) {
  const [rows, setRows] = useState<Row[]>([]);
  const [error, setError] = useState("");
  const loads = useRef(0);
  const reload = useCallback(async () => {
    const ticket = ++loads.current;
    try {
      const answer = await load();
      if (ticket !== loads.current) return;
      setRows(Array.isArray(answer) ? answer : []);
      setError("");
    } catch (failure) {
      if (ticket === loads.current) setError(failureText(failure));
    }
  }, [load]);
  useEffect(() => void reload(), [reload]);
  return { rows, error, setError, reload };
}

// The new button's run: one creation at a time, disabled meanwhile.
export function useCreation(create: () => Promise<unknown>, after: (failure: string | null) => unknown) {
  const running = useRef(false);
  const [creating, setCreating] = useState(false);
  const run = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setCreating(true);
    try {
      await create();
      await after(null);
    } catch (failure) {
      await after(failureText(failure));
    } finally {
      running.current = false;
      setCreating(false);
    }
  }, [create, after]);
  return { creating, running, run };
}

const closePage = () => fadeOutThen(() => getCurrentWindow().close());

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg className="list-icon" viewBox="0 0 24 24" width="20" height="20" aria-hidden="true">
      {children}
    </svg>
  );
}

export function TrashIcon() {
  return (
    <svg className="list-trash" viewBox="0 0 24 24" width="17" height="17" aria-hidden="true">
      <path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3" />
    </svg>
  );
}

interface SearchField {
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  label: string;
}

interface ListPanelProps {
  panelClass: string;
  title: string;
  newLabel: string;
  creating: boolean;
  // A click outside leaves the page open while this is set.
  creationRunning: { current: boolean };
  onCreate: () => void;
  search?: SearchField;
  caption?: string;
  error: string;
  empty: string;
  // One keyed element per row.
  children: ReactElement[];
}

// The window takes the keyboard when it shows: the search field takes it
// then, each time the window comes back while nothing in it has the focus,
// and Escape closes the panel like a click outside.
function useListKeys(search: RefObject<HTMLInputElement | null>, creationRunning: { current: boolean }) {
  useEffect(() => {
    const focusSearch = () => {
      const active = document.activeElement;
      if (!active || active === document.body) search.current?.focus();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing || event.keyCode === 229 || event.defaultPrevented) return;
      if (creationRunning.current) return;
      event.preventDefault();
      void closePage();
    };
    focusSearch();
    window.addEventListener("focus", focusSearch);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("focus", focusSearch);
      window.removeEventListener("keydown", onKey);
    };
  }, [search, creationRunning]);
}

export function ListPanel(props: ListPanelProps) {
  const { creationRunning } = props;
  const rowArea = useRef<HTMLDivElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  usePanelDismiss(() => {
    if (!creationRunning.current) return closePage();
  });
  useListKeys(searchField, creationRunning);
  return (
    <main className="project-list-shell mac-list">
      <section className={`project-list-panel ${props.panelClass}`}>
        <header className="list-header" data-drag-region="">
          <button type="button" className="list-header-button" aria-label="关闭" onClick={() => void closePage()}>
            <Icon>
              <path d="M6 6l12 12M18 6L6 18" />
            </Icon>
          </button>
          <h1 data-drag-region="">{props.title}</h1>
          <button
            type="button"
            className="list-header-button"
            aria-label={props.newLabel}
            title={props.newLabel}
            disabled={props.creating}
            onClick={props.onCreate}
          >
            <Icon>
              <path d="M12 5v14M5 12h14" />
            </Icon>
          </button>
        </header>
        {props.search && (
          <div className="list-search">
            <input
              ref={searchField}
              type="search"
              value={props.search.value}
              placeholder={props.search.placeholder}
              aria-label={props.search.label}
              onChange={(event) => props.search?.onChange(event.target.value)}
            />
          </div>
        )}
        {props.caption && <p className="list-caption">{props.caption}</p>}
        {props.error && (
          <p className="list-error" role="alert">
            {props.error}
          </p>
        )}
        <div ref={rowArea} className={`list-rows${props.search ? " with-search" : ""}`}>
          {props.children.length > 0 ? (
            <VisibleRows rows={props.children} scroller={rowArea} />
          ) : (
            <p className="list-empty">{props.empty}</p>
          )}
        </div>
      </section>
    </main>
  );
}

interface ListRowProps {
  title: string;
  lines: { text: string; className?: string }[];
  onOpen: () => void;
  deleteLabel: string;
  deleteTitle?: string;
  deleteDisabled?: boolean;
  onDelete: () => void;
}

export function ListRow(props: ListRowProps) {
  return (
    <div className="list-row">
      <button type="button" className="list-row-main" onClick={props.onOpen}>
        <span className="list-row-title">{props.title}</span>
        {props.lines.map((line, index) => (
          <span key={index} className={`list-row-line ${line.className ?? ""}`}>
            {line.text}
          </span>
        ))}
      </button>
      <button
        type="button"
        className="list-row-delete"
        aria-label={props.deleteLabel}
        title={props.deleteTitle}
        disabled={props.deleteDisabled}
        onClick={props.onDelete}
      >
        <TrashIcon />
      </button>
    </div>
  );
}
