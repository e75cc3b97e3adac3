// The list of the component menu, drawn by the context-menu window and, as
// the fallback, inside the widget. Each caller decides what an item does.
import { forwardRef, useRef, type CSSProperties, type KeyboardEvent, type PointerEvent } from "react";
import type { StorageStatus } from "../records";
import { ComponentActionsMenu, type ComponentKind } from "./ComponentActionsMenu";
import { cycleFocus, ownItems } from "./menuKeyboard";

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
        {status ? status.databasePath : "正在读取…"}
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
