import { describe, expect, it } from "vitest";
import { resolveImport, SOURCES } from "./shared/testing/sources";

// Imports flow one way: the app composes features, features build on shared
// code, and shared code knows no feature. The app imports every feature, so
// a feature or shared module that imports the app reaches every feature.
const IMPORT = /(?:\bfrom|\bimport|\bvi\.(?:do)?[mM]ock)\s*\(?\s*["'](\.[^"']*)["']/g;

function area(path: string): string {
  const [top, name] = path.split("/");
  if (top === "features") return `features/${name}`;
  return path.includes("/") ? top : "root";
}

function refused(from: string, to: string): boolean {
  if (from === "shared") return to === "app" || to.startsWith("features/");
  if (from.startsWith("features/")) return to === "app" || (to.startsWith("features/") && to !== from);
  return false;
}

function importViolations(sources: ReadonlyMap<string, string>): string[] {
  const found: string[] = [];
  for (const [path, text] of sources) {
    const from = area(path);
    for (const [, specifier] of text.matchAll(IMPORT)) {
      const to = area(resolveImport(path, specifier));
      if (refused(from, to)) found.push(`${path} imports ${specifier} (${from} → ${to})`);
    }
  }
  return found;
}

describe("import rule", () => {
  it("holds for every page source", () => {
    expect(SOURCES.size).toBeGreaterThan(20);
    expect(importViolations(SOURCES)).toEqual([]);
  });

  it.each([
    ["features/lists/ListPage.tsx", 'import { widgetApi } from "../widget/api";', "features/lists → features/widget"],
    ["features/lists/x.test.ts", 'vi.doMock("../widget/api", () => ({}));', "features/lists → features/widget"],
    ["shared/hooks/useX.ts", 'import "../../features/screenshot/ScreenshotPin";', "shared → features/screenshot"],
    ["shared/motion.ts", 'const m = () => import("../features/lists/api");', "shared → features/lists"],
    ["shared/records.ts", 'export type { AppRoute } from "../app/routes";', "shared → app"],
    ["features/widget/Widget.tsx", 'import { appApi } from "../../app/api";', "features/widget → app"],
  ])("%s: %s is refused", (path, line, arrow) => {
    const [violation] = importViolations(new Map([[path, line]]));
    expect(violation).toContain(arrow);
  });

  it.each([
    ["features/widget/Widget.tsx", 'import { widgetApi } from "./api";\nimport { invoke } from "../../shared/shell/client";'],
    ["app/api.ts", 'import { listsApi } from "../features/lists/api";'],
    ["main.tsx", 'import("./features/screenshot/ScreenshotPin");'],
    ["shared/motion.ts", 'import { useEffect } from "react";\nimport { invoke } from "./shell/client";'],
  ])("%s may import what it does", (path, text) => {
    expect(importViolations(new Map([[path, text]]))).toEqual([]);
  });
});
