// Changing the data folder from a widget: both flows end in a restart, so
// every window reloads from the new folder.
import type { PageApi } from "../pageApi";
import type { StorageStatus } from "../records";
import { afterPaint } from "../motion/afterPaint";
import { confirm, message, open } from "../shell/dialog";
import { failureText } from "../shell/failureText";

type StorageApi = Pick<PageApi, "changeStorage" | "useDefaultStorage" | "restart">;


async function showError(title: string, error: unknown): Promise<void> {
  await message(failureText(error), { title, kind: "error" }).catch((shown: unknown) =>
    console.error(title, failureText(error), shown),
  );
}

// `setBusy` frames the change itself; the picker and the question come first.
// The move holds the application's main thread while it copies, so the busy
// state is painted before it is asked for.
export async function changeStorageLocation(api: StorageApi, setBusy: (busy: boolean) => void): Promise<void> {
  try {
    const folder = await open({ directory: true });
    if (typeof folder !== "string") return;
    if (!(await confirm(`数据库将复制并校验后切换到：\n${folder}\n\n原数据库会保留。`, "更改数据保存位置"))) return;
    setBusy(true);
    await afterPaint();
    const result = await api.changeStorage(folder);
    await message(`数据库已迁移到：\n${result.databasePath}\n\n程序将重新启动。`, { title: "迁移完成" });
    await api.restart();
  } catch (error) {
    await showError("无法切换数据位置", error);
  } finally {
    setBusy(false);
  }
}

// After a success the change stays busy until the application restarts.
export async function restoreDefaultStorage(
  api: StorageApi,
  status: StorageStatus | null,
  setBusy: (busy: boolean) => void,
): Promise<void> {
  if (status?.isDefault) return;
  try {
    if (!(await confirm("数据库将迁移回默认应用数据目录，原数据库会保留。", "恢复默认位置？"))) return;
    setBusy(true);
    await afterPaint();
    await api.useDefaultStorage();
    await api.restart();
  } catch (error) {
    setBusy(false);
    await showError("无法恢复默认位置", error);
  }
}
