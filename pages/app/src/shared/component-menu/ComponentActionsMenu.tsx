// The branch items "新建" and "查看列表" of the component menus and their
// submenus, shared by the context-menu window and the widget's in-page menu.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { Presence } from "../motion/Presence";
import { cycleFocus, useMenuInputKind } from "./menuKeyboard";
import "./componentMenu.css";

export type ComponentKind = "daily" | "project" | "note";

const KINDS: readonly ComponentKind[] = ["daily", "project", "note"];

const BRANCHES = {
  create: {
    label: "新建",
    title: "新建组件",
    items: { daily: "新建待办", project: "新建项目", note: "新建笔记" },
  },
  list: {
    label: "查看列表",
    title: "查看组件列表",
    items: { daily: "待办列表", project: "项目列表", note: "笔记列表" },
  },
} as const;

type Branch = keyof typeof BRANCHES;

interface ComponentActionsMenuProps {
  busy: boolean;
  onCreate: (kind: ComponentKind) => void;
  onList: (kind: ComponentKind) => void;
}

function Chevron() {
  return (
    <svg className="menu-chevron" viewBox="0 0 24 24" width="14" height="14" aria-hidden="true">
      <path d="M9 6l6 6-6 6" />
    </svg>
  );
}

// The submenu beside its branch. The list moves left when the submenu would
// not fit beside it on the right.
function place(branch: HTMLElement, submenu: HTMLElement): CSSProperties {
  const list = branch.closest<HTMLElement>(".context-menu");
  const b = branch.getBoundingClientRect();
  const width = submenu.offsetWidth;
  const height = submenu.offsetHeight;
  if (!list) return { left: b.right + 6, top: Math.max(6, Math.min(b.top, window.innerHeight - height - 6)) };
  const l = list.getBoundingClientRect();
  const left = Math.max(6, Math.min(l.left, window.innerWidth - l.width - width - 18));
  if (left !== l.left) list.style.left = `${left}px`;
  return { left: left + l.width + 6, top: Math.max(6, Math.min(b.top, window.innerHeight - height - 6)) };
}

function Submenu({
  branch,
  anchor,
  busy,
  onChoose,
  onClose,
}: {
  branch: Branch;
  anchor: HTMLElement;
  busy: boolean;
  onChoose: (kind: ComponentKind) => void;
  onClose: () => void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<CSSProperties>({ visibility: "hidden" });
  const { title, items } = BRANCHES[branch];
  const disabled = branch === "create" && busy;

  useLayoutEffect(() => {
    const element = menu.current;
    if (!element) return;
    setPosition(place(anchor, element));
    element.querySelector<HTMLElement>("[role=menuitem]:not(:disabled)")?.focus({ preventScroll: true });
  }, [anchor]);

  const onKeyDown = (event: KeyboardEvent) => {
    event.stopPropagation();
    if (event.key === "Escape" || event.key === "ArrowLeft") {
      event.preventDefault();
      onClose();
      anchor.focus({ preventScroll: true });
      return;
    }
    const enabled = [...(menu.current?.querySelectorAll<HTMLElement>("[role=menuitem]:not(:disabled)") ?? [])];
    if (cycleFocus(enabled, event.key)) event.preventDefault();
  };

  return (
    <div
      ref={menu}
      className="component-submenu"
      role="menu"
      aria-label={title}
      data-local-escape=""
      style={position}
      onKeyDown={onKeyDown}
      onClick={(event) => event.stopPropagation()}
      onPointerDown={(event) => event.stopPropagation()}
    >
      {KINDS.map((kind) => (
        <button key={kind} type="button" role="menuitem" disabled={disabled} onClick={() => onChoose(kind)}>
          {items[kind]}
        </button>
      ))}
    </div>
  );
}

export function ComponentActionsMenu({ busy, onCreate, onList }: ComponentActionsMenuProps) {
  useMenuInputKind();
  const [open, setOpen] = useState<{ branch: Branch; anchor: HTMLElement } | null>(null);
  const first = useRef<HTMLButtonElement>(null);

  // The submenu goes with the list when the list's presence wrapper begins
  // to close.
  useEffect(() => {
    const presence = first.current?.closest(".fesk-presence");
    if (!presence) return;
    const watch = new MutationObserver(() => {
      if (presence.getAttribute("data-phase") === "exit") setOpen(null);
    });
    watch.observe(presence, { attributes: true, attributeFilter: ["data-phase"] });
    return () => watch.disconnect();
  }, []);

  const toggle = (branch: Branch, anchor: HTMLElement) =>
    setOpen((current) => (current?.branch === branch ? null : { branch, anchor }));

  const choose = (kind: ComponentKind) => {
    if (!open) return;
    setOpen(null);
    (open.branch === "create" ? onCreate : onList)(kind);
  };

  return (
    <>
      {(Object.keys(BRANCHES) as Branch[]).map((branch, index) => (
        <button
          key={branch}
          ref={index === 0 ? first : undefined}
          type="button"
          className={`component-menu-branch${open?.branch === branch ? " is-expanded" : ""}`}
          aria-haspopup="menu"
          aria-expanded={open?.branch === branch}
          onClick={(event) => toggle(branch, event.currentTarget)}
          onKeyDown={(event) => {
            if (event.key !== "ArrowRight") return;
            event.preventDefault();
            event.stopPropagation();
            setOpen({ branch, anchor: event.currentTarget });
          }}
        >
          <span>{BRANCHES[branch].label}</span>
          <Chevron />
        </button>
      ))}
      {createPortal(
        <Presence present={open !== null} kind="menu" style={{ "--motion-origin": "top left" } as CSSProperties}>
          {open && (
            <Submenu
              key={open.branch}
              branch={open.branch}
              anchor={open.anchor}
              busy={busy}
              onChoose={choose}
              onClose={() => setOpen(null)}
            />
          )}
        </Presence>,
        document.body,
      )}
    </>
  );
}
