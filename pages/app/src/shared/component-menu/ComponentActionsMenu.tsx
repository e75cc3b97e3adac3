// The component menu shared by the context-menu window and the widget's
// in-page menu: its list, and the branch items "新建" and "查看列表" with
// their submenus. Each caller decides what an item does.
import {
  forwardRef,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent,
} from "react";
import { createPortal } from "react-dom";
import { Presence } from "../motion/Presence";
import type { StorageStatus } from "../records";
import { cycleFocus, ownItems, useMenuInputKind } from "./menuKeyboard";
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

// Shown wherever the menu could not be opened or presented.
export const MENU_UNAVAILABLE = "右键菜单暂时无法打开，请再试一次。";

export type MenuAction =
  | "screenshot"
  | "toggle-components"
  | "toggle-launcher"
  | "settings"
  | "storage-change"
  | "storage-reveal"
  | "storage-default"
  | "quit";

export interface ComponentMenuListProps {
  // The widget's own menu: its texts and its data-location rules differ a
  // little from the window's.
  inPage: boolean;
  style?: CSSProperties;
  busy: boolean;
  captureShortcut: string;
  settingsEnabled: boolean;
  storageOpen: boolean;
  storageStatus: StorageStatus | null;
  // A data-location change is running.
  storageBusy?: boolean;
  error?: string;
  onCreate: (kind: ComponentKind) => void;
  onList: (kind: ComponentKind) => void;
  onAction: (action: MenuAction) => void;
  onToggleStorage: () => void;
  onKeyDown?: (event: KeyboardEvent<HTMLElement>) => void;
  onPointerDown?: (event: PointerEvent<HTMLElement>) => void;
}

function StorageSection(props: ComponentMenuListProps) {
  const status = props.storageStatus;
  const changing = props.storageBusy === true;
  // The window's menu offers the default only once the status says it is not
  // in use; the widget's own asks even before the status is known.
  const restoreDisabled = changing || (props.inPage ? status?.isDefault === true : status === null || status.isDefault);
  return (
    <div className="storage-submenu">
      <span className="storage-kind">{status ? (status.isDefault ? "默认位置" : "自定义位置") : ""}</span>
      <span className="storage-path" title={status?.databasePath}>
        {changing ? "正在迁移数据…" : status ? status.databasePath : "正在读取…"}
      </span>
      <button type="button" disabled={changing} onClick={() => props.onAction("storage-change")}>
        选择其他文件夹…
      </button>
      <button
        type="button"
        disabled={changing || status?.available !== true}
        onClick={() => props.onAction("storage-reveal")}
      >
        打开所在文件夹
      </button>
      <button type="button" disabled={restoreDisabled} onClick={() => props.onAction("storage-default")}>
        恢复默认位置
      </button>
    </div>
  );
}

export const ComponentMenuList = forwardRef<HTMLElement, ComponentMenuListProps>(function ComponentMenuList(props, ref) {
  const hovered = useRef<Element | null>(null);
  const space = props.inPage ? " " : "";

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    props.onKeyDown?.(event);
    if (event.target instanceof Element && event.target.closest(".component-submenu")) return;
    if (cycleFocus(ownItems(event.currentTarget), event.key)) event.preventDefault();
  };

  // Only the widget's menu marks the item under the pointer; the window's
  // relies on :hover.
  const hover = (target: Element | null) => {
    if (hovered.current === target) return;
    hovered.current?.classList.remove("menu-hovered");
    hovered.current = target;
    target?.classList.add("menu-hovered");
  };
  const onPointerOver = (event: PointerEvent<HTMLElement>) => {
    if (!props.inPage || !(event.target instanceof Element)) return;
    const item = event.target.closest(".context-menu > button, .component-submenu > button");
    hover(item && !(item as HTMLButtonElement).disabled ? item : null);
  };

  return (
    <nav
      ref={ref}
      className="context-menu"
      aria-label="组件快捷菜单"
      tabIndex={-1}
      style={props.style}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={onKeyDown}
      onPointerDown={props.onPointerDown}
      onPointerOver={onPointerOver}
      onPointerLeave={() => hover(null)}
    >
      <ComponentActionsMenu busy={props.busy} onCreate={props.onCreate} onList={props.onList} />
      <button type="button" onClick={() => props.onAction("screenshot")}>
        <span>截屏{space}</span>
        {props.captureShortcut && <span className="menu-trailing">{props.captureShortcut}</span>}
      </button>
      <button type="button" onClick={() => props.onAction("toggle-components")}>
        显示 / 隐藏全部组件
      </button>
      <button type="button" onClick={() => props.onAction("toggle-launcher")}>
        隐藏/显示悬浮球
      </button>
      {props.settingsEnabled && (
        <button type="button" onClick={() => props.onAction("settings")}>
          当前组件设置…
        </button>
      )}
      <button type="button" aria-expanded={props.storageOpen} onClick={props.onToggleStorage}>
        <span>数据存储位置{space}</span>
        <span className="menu-trailing">›</span>
      </button>
      {props.storageOpen && <StorageSection {...props} />}
      <hr />
      <button type="button" className="quit-menu-item" onClick={() => props.onAction("quit")}>
        退出程序
      </button>
      {props.error && (
        <p className="inline-error" role="alert">
          {props.error}
        </p>
      )}
    </nav>
  );
});
