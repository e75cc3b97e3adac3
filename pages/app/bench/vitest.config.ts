// Page measurements in real Chromium, run by hand:
//   npx vitest run -c bench/vitest.config.ts
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: ["**/*.measure.ts"],
    environment: "node",
    testTimeout: 300_000,
  },
});
