// The size budget of the page chunks compiled into the executable, checked
// on every page build (budgets in chunk-budget.json). The entry chunk stands
// apart: every window loads it before anything else, so it has its own
// budget and must not carry the rich-text editor, which belongs in a chunk
// loaded by the pages that edit text. A chunk without a budget fails the
// build too, so that each new chunk gets one on purpose.
import type { Plugin } from "vite";

export interface ChunkBudget {
  entry: { chunk: string; maxBytes: number; mustNotContain: string[] };
  chunks: Record<string, number>;
}

export interface BuiltChunk {
  name: string;
  bytes: number;
  modules: string[];
}

export function checkChunks(chunks: BuiltChunk[], budget: ChunkBudget): { report: string[]; failures: string[] } {
  const report: string[] = [];
  const failures: string[] = [];
  const ordered = [...chunks].sort((a, b) => Number(b.name === budget.entry.chunk) - Number(a.name === budget.entry.chunk));
  for (const chunk of ordered) {
    const isEntry = chunk.name === budget.entry.chunk;
    const limit = isEntry ? budget.entry.maxBytes : budget.chunks[chunk.name];
    report.push(
      `${chunk.name.padEnd(24)} ${String(chunk.bytes).padStart(8)} / ${limit === undefined ? "no budget" : String(limit).padStart(8)} bytes${isEntry ? "  (entry chunk, loaded by every window)" : ""}`,
    );
    if (limit === undefined) {
      failures.push(`chunk ${chunk.name} has no budget: add it to chunk-budget.json`);
    } else if (chunk.bytes > limit) {
      failures.push(
        isEntry
          ? `the entry chunk ${chunk.name} is ${chunk.bytes} bytes, over its budget of ${limit}: every window loads it, so move what only some pages need into a lazily loaded chunk`
          : `chunk ${chunk.name} is ${chunk.bytes} bytes, over its budget of ${limit}`,
      );
    }
    if (!isEntry) continue;
    for (const pattern of budget.entry.mustNotContain) {
      const module = chunk.modules.find((id) => id.includes(`/node_modules/${pattern}`));
      if (module) failures.push(`the entry chunk ${chunk.name} contains ${module}: it must be loaded lazily`);
    }
  }
  return { report, failures };
}

export function chunkBudget(budget: ChunkBudget): Plugin {
  return {
    name: "chunk-budget",
    apply: "build",
    enforce: "post",
    writeBundle(_options, bundle) {
      const encoder = new TextEncoder();
      const chunks: BuiltChunk[] = [];
      for (const output of Object.values(bundle)) {
        if (output.type !== "chunk") continue;
        chunks.push({ name: output.name, bytes: encoder.encode(output.code).length, modules: output.moduleIds });
      }
      const { report, failures } = checkChunks(chunks, budget);
      console.log(["Page chunk sizes against their budgets:", ...report.map((line) => `  ${line}`)].join("\n"));
      if (failures.length > 0) this.error(failures.join("\n"));
    },
  };
}
