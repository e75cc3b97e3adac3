import { defineConfig } from "vitest/config";

export default defineConfig({
  server: { port: 1420, strictPort: true },
  build: {
    target: "es2022",
    assetsDir: "assets",
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
