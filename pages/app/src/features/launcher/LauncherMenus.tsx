// The launcher's menus over the fan: a pill's context menu and the control
// panel, with the transparent cover that closes either on a click beside it.
import { launcherApi } from "../../shared/launcher/launcherApi";
import type { LauncherSide } from "../../shared/launcher/settings";
import { Presence } from "../../shared/motion/Presence";
import { launcherPageApi } from "./api";
import { ControlPanel, EntryMenu, type CreateKind } from "./ControlPanel";
import type { FanMode } from "./entries";
import type { Menu } from "./launcherState";

type DetailKind = "search" | "calendar" | "settings";

export interface LauncherMenusProps {
  menu: Menu | null;
  side: LauncherSide;
  mode: FanMode;
  captureShortcut: string | null;
  onDismiss: () => void;
  onMode: (mode: FanMode) => void;
  onCreate: (kind: CreateKind) => Promise<void>;
  onDetail: (kind: string, id: string | undefined, element: HTMLElement | null) => void;
  // Closes the menu and runs the command, its failure shown in the banner.
  run: (command: () => Promise<unknown>) => void;
}

export function LauncherMenus({ menu, side, mode, captureShortcut, onDismiss, onMode, onCreate, onDetail, run }: LauncherMenusProps) {
  const panelOpen = menu !== null && menu.entry === null;
  return (
    <>
      {menu ? (
        <button type="button" className="vael-menu-dismiss" aria-label="关闭右键菜单" data-hit="true" onClick={onDismiss} />
      ) : null}
      <Presence present={menu !== null && menu.entry !== null}>
        {menu?.entry ? (
          <EntryMenu
            x={menu.x}
            y={menu.y}
            title={menu.entry.title}
            isProject={menu.entry.kind === "project"}
            onDetail={() => onDetail(menu.entry!.kind, menu.entry!.id, menu.anchor)}
            onAnalyze={() => onDetail("analyze", menu.entry!.id, menu.anchor)}
          />
        ) : null}
      </Presence>
      <Presence present={panelOpen}>
        {menu && panelOpen ? (
          <ControlPanel
            side={side}
            x={menu.x}
            mode={mode}
            captureShortcut={captureShortcut}
            onMode={onMode}
            onCreate={onCreate}
            onDetail={(kind: DetailKind) => onDetail(kind, undefined, menu.anchor)}
            onCapture={() => run(launcherPageApi.capture)}
            onSection={(section) => run(() => launcherApi.management(section))}
            onToggleLauncher={() => run(launcherPageApi.toggleLauncher)}
            onToggleComponents={() => run(launcherPageApi.toggleComponents)}
            onQuit={() => run(launcherPageApi.quit)}
          />
        ) : null}
      </Presence>
    </>
  );
}
