import { describe, expect, it } from "vitest";
import { resolveImport, SOURCES } from "../shared/testing/sources";

// The static imports of a source ("import … from" and bare imports, not
// `import()`), resolved to paths under src/.
const STATIC_IMPORT = /(?:\bfrom|^import)\s*["'](\.[^"']*)["']/gm;
const DYNAMIC_CSS = /import\(\s*["'](\.[^"']*\.css)["']\s*\)/g;

function sourceOf(path: string): string | undefined {
  return [path, `${path}.ts`, `${path}.tsx`].find((candidate) => SOURCES.has(candidate));
}

// Every style sheet that loading `module` brings with it.
function styleSheetsOf(module: string): Set<string> {
  const sheets = new Set<string>();
  const seen = new Set<string>();
  const visit = (path: string) => {
    if (seen.has(path)) return;
    seen.add(path);
    for (const [, specifier] of SOURCES.get(path)!.matchAll(STATIC_IMPORT)) {
      const target = resolveImport(path, specifier);
      if (target.endsWith(".css")) sheets.add(target);
      else {
        const source = sourceOf(target);
        if (source) visit(source);
      }
    }
  };
  visit(module);
  return sheets;
}

describe("page style sheets", () => {
  it("lists every sheet of the pages beyond what the App page and the shared menu modules bring", () => {
    const pageModules = [...SOURCES.get("app/routes.ts")!.matchAll(/import\(\s*["'](\.[^"']*)["']\s*\)/g)].map(
      ([, specifier]) => sourceOf(resolveImport("app/routes.ts", specifier))!,
    );
    expect(pageModules.length).toBeGreaterThan(5);
    const always = ["app/App.tsx", "shared/motion/motion.ts", "shared/component-menu/ComponentActionsMenu.tsx"]
      .flatMap((module) => [...styleSheetsOf(module)]);
    const wanted = new Set(pageModules.flatMap((module) => [...styleSheetsOf(module)]).filter((sheet) => !always.includes(sheet)));
    const listed = [...SOURCES.get("app/pageStyles.ts")!.matchAll(DYNAMIC_CSS)].map(([, specifier]) =>
      resolveImport("app/pageStyles.ts", specifier),
    );
    expect(new Set(listed)).toEqual(wanted);
    expect(listed).toHaveLength(wanted.size);
  });
});
