import { describe, expect, it } from "vitest";
import { checkChunks, type BuiltChunk, type ChunkBudget } from "./chunkBudget";

const budget: ChunkBudget = {
  entry: { chunk: "index", maxBytes: 1000, mustNotContain: ["@tiptap/"] },
  chunks: { App: 500, Editor: 5000 },
};

const chunk = (name: string, bytes: number, modules: string[] = []): BuiltChunk => ({ name, bytes, modules });
const tiptap = "/w/node_modules/@tiptap/core/dist/index.js";

describe("chunk budget", () => {
  it("passes chunks within budget and reports the entry chunk first", () => {
    const { report, failures } = checkChunks([chunk("App", 500), chunk("Editor", 4000, [tiptap]), chunk("index", 1000)], budget);
    expect(failures).toEqual([]);
    expect(report).toHaveLength(3);
    expect(report[0]).toMatch(/^index +1000 \/ +1000 bytes +\(entry chunk/);
  });

  it.each([
    ["a chunk over its budget", [chunk("App", 501)], "chunk App is 501 bytes, over its budget of 500"],
    ["the entry chunk over its budget", [chunk("index", 1001)], "the entry chunk index is 1001 bytes, over its budget of 1000"],
    ["a chunk without a budget", [chunk("Calendar", 10)], "chunk Calendar has no budget: add it to chunk-budget.json"],
    ["the editor in the entry chunk", [chunk("index", 900, [tiptap])], `the entry chunk index contains ${tiptap}`],
  ])("fails on %s", (_case, chunks, failure) => {
    const { failures } = checkChunks(chunks, budget);
    expect(failures).toHaveLength(1);
    expect(failures[0]).toContain(failure);
  });
});
