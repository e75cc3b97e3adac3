import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, request } from "../api";
import { config, module } from "../logic/fixture";
import { conflictOf, EpochReads, ResultsReads } from "./reads";

vi.mock("../api", async (original) => ({ ...(await original<typeof import("../api")>()), request: vi.fn() }));

const requested = vi.mocked(request);

// A read that ends when the test says, and tells whether its epoch held.
function heldRead() {
  let finish!: () => void;
  let held: boolean | null = null;
  const read = (holds: () => boolean) =>
    new Promise<void>((done) => {
      finish = () => {
        held = holds();
        done();
      };
    });
  return { read, finish: () => finish(), held: () => held };
}

describe("configuration reads", () => {
  it("join the read of their epoch, and the last caller waits for its end", async () => {
    const reads = new EpochReads();
    const first = heldRead();
    const after = vi.fn();
    const a = reads.run(first.read, after);
    const second = vi.fn(async () => {});
    const b = reads.run(second, after);
    expect(b).toBe(a);
    expect(second).not.toHaveBeenCalled();
    first.finish();
    await b;
    expect(first.held()).toBe(true);
    expect(after).toHaveBeenCalledTimes(1);
  });

  it("a read overtaken by a save applies nothing, and the next read starts anew", async () => {
    const reads = new EpochReads();
    const stale = heldRead();
    const a = reads.run(stale.read, () => {});
    reads.outdate();
    const fresh = heldRead();
    const b = reads.run(fresh.read, () => {});
    expect(b).not.toBe(a);
    stale.finish();
    fresh.finish();
    await Promise.all([a, b]);
    expect(stale.held()).toBe(false);
    expect(fresh.held()).toBe(true);
  });
});

describe("results reads", () => {
  beforeEach(() => void requested.mockReset());

  it("apply only the latest read, its failure included", async () => {
    const answers: ((value: unknown) => void)[] = [];
    const failures: ((error: unknown) => void)[] = [];
    requested.mockImplementation(() => new Promise((done, fail) => (answers.push(done), failures.push(fail))));
    const take = vi.fn();
    const fail = vi.fn();
    const results = new ResultsReads(take, fail);
    const older = results.read();
    const latest = results.read();
    failures[0](new ApiError("数据库已锁定", 500, null));
    answers[1]({});
    await Promise.all([older, latest]);
    expect(fail).not.toHaveBeenCalled();
    expect(take).toHaveBeenCalledTimes(1);

    const last = results.read();
    failures[2](new ApiError("", 500, null));
    await last;
    expect(fail).toHaveBeenCalledWith("无法读取 AI 结果");
  });
});

it("a refused save carries the current configuration when the server sends it", () => {
  const current = config([module("a")]);
  expect(conflictOf(new ApiError("配置已变化", 409, { currentConfig: current }))).toEqual({ current });
  expect(conflictOf(new ApiError("配置已变化", 409, null))).toEqual({ current: null });
  expect(conflictOf(new ApiError("保存失败", 500, { currentConfig: current }))).toBeNull();
  expect(conflictOf("网络不可用")).toBeNull();
});
