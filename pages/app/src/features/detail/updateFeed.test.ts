import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../shared/testing/deferred";
import { detailApi } from "./api";
import { updateFeed } from "./updateFeed";
import type { UpdateStatus } from "./updatePanel";

vi.mock("./api", () => ({ detailApi: { updateStatus: vi.fn(), updateCancelDownload: vi.fn() } }));

const api = vi.mocked(detailApi);
const status = (revision: number, phase: UpdateStatus["phase"] = "idle") =>
  ({ currentVersion: "0.3.0", phase, revision }) as UpdateStatus;

let shown: UpdateStatus[];
let errors: string[];
let running: boolean[];
const feed = () => {
  const made = updateFeed(
    (next) => shown.push(next),
    (text) => errors.push(text),
    (on) => running.push(on),
  );
  made.live(true);
  return made;
};

beforeEach(() => {
  vi.clearAllMocks();
  shown = [];
  errors = [];
  running = [];
  api.updateStatus.mockResolvedValue(status(1));
});

describe("statuses", () => {
  it("keeps the newest revision whichever way a status arrives, an equal one included", async () => {
    const updates = feed();
    updates.take(status(3, "checking"));
    api.updateStatus.mockResolvedValueOnce(status(2, "idle"));
    await updates.reread();
    updates.take(status(3, "available"));
    updates.take(null);
    expect(shown.map((s) => s.phase)).toEqual(["checking", "available"]);
  });

  it("names an empty answer to a read", async () => {
    api.updateStatus.mockResolvedValueOnce(null);
    await feed().reread();
    expect(errors).toEqual(["更新状态暂不可用"]);
  });
});

describe("commands", () => {
  it("runs one at a time, shows its failure, reads the status after it and clears the failure with the next", async () => {
    const updates = feed();
    const check = deferred();
    const command = vi.fn(() => check.promise);
    const first = updates.run(command);
    await updates.run(command);
    expect(command).toHaveBeenCalledTimes(1);
    check.reject("网络不可用");
    await first;
    expect(running).toEqual([true, false]);
    expect(errors).toEqual(["", "网络不可用"]);
    expect(shown.map((s) => s.revision)).toEqual([1]);
    await updates.run(async () => {});
    expect(errors).toEqual(["", "网络不可用", ""]);
  });

  it("a cancel goes through while a download runs", async () => {
    const updates = feed();
    const download = deferred();
    void updates.run(() => download.promise);
    api.updateCancelDownload.mockRejectedValueOnce("下载已结束");
    updates.cancelDownload();
    await vi.waitFor(() => expect(errors).toContain("下载已结束"));
    expect(api.updateCancelDownload).toHaveBeenCalledTimes(1);
    download.resolve();
  });

  it("answers that arrive once the panel is gone change nothing", async () => {
    const updates = feed();
    const check = deferred();
    const done = updates.run(() => check.promise);
    updates.live(false);
    check.reject("网络不可用");
    await done;
    updates.take(status(9));
    expect(running).toEqual([true]);
    expect(errors).toEqual([""]);
    expect(shown).toEqual([]);
  });
});
