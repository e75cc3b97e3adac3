import { defineConfig } from "vitest/config";
import budget from "./chunk-budget.json" with { type: "json" };
import { chunkBudget } from "./chunkBudget.ts";
import { functionLength } from "./functionLength.ts";

export default defineConfig({
  server: { port: 1420, strictPort: true },
  plugins: [functionLength(["src"]), chunkBudget(budget)],
  build: {
    target: "es2022",
    assetsDir: "assets",
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "*.test.ts"],
  },
});
