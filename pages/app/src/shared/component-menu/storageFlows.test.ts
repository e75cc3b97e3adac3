import { afterEach, describe, expect, it, vi } from "vitest";
import type { StorageStatus } from "../records";
import { installMockBridge, removeMockBridge } from "../testing/mockBridge";
import { changeStorageLocation, restoreDefaultStorage } from "./storageFlows";

afterEach(removeMockBridge);

type Replies = { folder?: unknown; confirmed?: boolean; change?: () => Promise<unknown>; restore?: () => Promise<unknown> };

// The dialogs answer through the bridge; the storage commands are the api's.
function setUp({ folder = "/data/新", confirmed = true, change, restore }: Replies) {
  const bridge = installMockBridge("todo-t1");
  bridge.invoke.mockImplementation(async (cmd, args) => {
    if (cmd === "plugin:dialog|open") return folder;
    if (cmd === "plugin:dialog|message") return (args as { buttons?: string }).buttons === "okCancel" ? confirmed : true;
    return null;
  });
  const busy: boolean[] = [];
  const busyDuringCommand: boolean[] = [];
  const api = {
    changeStorage: vi.fn(async (target: string) => {
      busyDuringCommand.push(busy.at(-1)!);
      await change?.();
      return { previousDatabasePath: "/old/db.sqlite3", databasePath: `${target}/db.sqlite3`, backupPath: "/old/db.sqlite3.bak" };
    }),
    useDefaultStorage: vi.fn(async () => {
      busyDuringCommand.push(busy.at(-1)!);
      await restore?.();
      return { previousDatabasePath: "/data/新/db.sqlite3", databasePath: "/default/db.sqlite3", backupPath: "/data/新/db.sqlite3.bak" };
    }),
    restart: vi.fn(async () => null),
  };
  const errorBox = () =>
    bridge
      .argsOf("plugin:dialog|message")
      .map((args) => args as { message: string; title: string; kind?: string })
      .find((args) => args.kind === "error");
  return { api, busy, busyDuringCommand, setBusy: (value: boolean) => void busy.push(value), errorBox };
}

describe("data-location flows and their busy state", () => {
  // Each row expects whether the flow was ever busy and whether it ends busy.
  it.each<[string, Replies, [boolean, boolean], number, { title: string; message: string } | undefined]>([
    ["a change that succeeds ends busy once the restart is asked", {}, [true, false], 1, undefined],
    ["a failed change ends busy with an error box", { change: () => Promise.reject("目标文件夹不可写") }, [true, false], 0, { title: "无法切换数据位置", message: "目标文件夹不可写" }],
    ["a cancelled folder choice is never busy", { folder: null }, [false, false], 0, undefined],
    ["a declined change is never busy", { confirmed: false }, [false, false], 0, undefined],
  ])("%s", async (_name, replies, trace, restarts, error) => {
    const side = setUp(replies);
    await changeStorageLocation(side.api, side.setBusy);
    expect([side.busy.includes(true), side.busy.at(-1) ?? false]).toEqual(trace);
    expect(side.busyDuringCommand.every(Boolean)).toBe(true);
    expect(side.api.restart).toHaveBeenCalledTimes(restarts);
    expect(side.errorBox()).toEqual(error && expect.objectContaining(error));
  });

  it.each<[string, StorageStatus | null, Replies, [boolean, boolean], number, { title: string; message: string } | undefined]>([
    ["a restore stays busy until the restart", null, {}, [true, true], 1, undefined],
    ["a failed restore ends busy with an error box", null, { restore: () => Promise.reject("默认目录只读") }, [true, false], 0, { title: "无法恢复默认位置", message: "默认目录只读" }],
    ["a declined restore is never busy", null, { confirmed: false }, [false, false], 0, undefined],
  ])("%s", async (_name, status, replies, trace, restarts, error) => {
    const side = setUp(replies);
    await restoreDefaultStorage(side.api, status, side.setBusy);
    expect([side.busy.includes(true), side.busy.at(-1) ?? false]).toEqual(trace);
    expect(side.busyDuringCommand.every(Boolean)).toBe(true);
    expect(side.api.restart).toHaveBeenCalledTimes(restarts);
    expect(side.errorBox()).toEqual(error && expect.objectContaining(error));
  });

  it("restoring while the default is already in use asks nothing", async () => {
    const side = setUp({});
    await restoreDefaultStorage(side.api, { directory: "/d", databasePath: "/d/db.sqlite3", isDefault: true, available: true, message: null }, side.setBusy);
    expect(side.busy).not.toContain(true);
    expect(side.api.useDefaultStorage).not.toHaveBeenCalled();
  });
});
