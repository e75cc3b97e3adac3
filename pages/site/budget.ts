// The site is embedded in the executable and loaded by every management
// window: the build fails when a file outgrows its budget.
import { brotliCompressSync } from "node:zlib";
import type { Plugin } from "vite";

export interface Budget {
  raw: number;
  brotli: number;
}

export const BUDGETS: Record<"js" | "css" | "html", Budget> = {
  js: { raw: 300_000, brotli: 80_000 },
  css: { raw: 24_000, brotli: 6_000 },
  html: { raw: 1_000, brotli: 600 },
};

export function sizeBudget(): Plugin {
  return {
    name: "size-budget",
    apply: "build",
    writeBundle(_, bundle) {
      const over: string[] = [];
      for (const file of Object.values(bundle)) {
        const kind = file.fileName.split(".").pop() as keyof typeof BUDGETS;
        const budget = BUDGETS[kind];
        if (!budget) continue;
        const bytes = Buffer.from(file.type === "chunk" ? file.code : file.source);
        const brotli = brotliCompressSync(bytes).length;
        this.info(`${file.fileName}: ${bytes.length} B raw, ${brotli} B brotli`);
        if (bytes.length > budget.raw || brotli > budget.brotli)
          over.push(`${file.fileName} ${bytes.length}/${budget.raw} B raw, ${brotli}/${budget.brotli} B brotli`);
      }
      if (over.length) this.error(`size budget exceeded: ${over.join("; ")}`);
    },
  };
}
