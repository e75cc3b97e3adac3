// The page sources as text, keyed by their path under src/ ("app/routes.ts"),
// for tests that check rules across files.
const files = import.meta.glob<string>("/src/**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true });

export const SOURCES: ReadonlyMap<string, string> = new Map(
  Object.entries(files).map(([path, text]) => [path.slice("/src/".length), text]),
);

export const isTestFile = (path: string) => /\.test\.tsx?$/.test(path) || path.startsWith("shared/testing/");

// The path under src/ that a relative import in the source at `from` names.
export function resolveImport(from: string, specifier: string): string {
  const parts = from.split("/").slice(0, -1);
  for (const part of specifier.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return parts.join("/");
}
