import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import { functionLength } from "../app/functionLength.ts";
import { sizeBudget } from "./budget.ts";

export default defineConfig({
  plugins: [functionLength(["src"]), tailwindcss(), sizeBudget()],
  build: {
    target: "es2022",
    assetsDir: "assets",
    modulePreload: { polyfill: false },
  },
  test: {
    include: ["src/**/*.test.ts"],
    // Periods and dates are local: test them away from UTC.
    env: { TZ: "Asia/Shanghai" },
  },
});
