import { defineConfig } from "vite";

export default defineConfig({
  build: {
    target: "es2022",
    assetsDir: "assets",
    modulePreload: { polyfill: false },
  },
});
