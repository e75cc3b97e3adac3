import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { functionLength, longFunctions } from "./functionLength";

// `lines` lines in all, from the line that opens the body to the one that
// closes it.
const body = (lines: number) => `{\n${"  step();\n".repeat(lines - 2)}}`;

describe("function length", () => {
  it.each<[string, string, { line: number; name: string; lines: number }[]]>([
    ["a declaration of 150 lines", `function kept() ${body(150)}`, []],
    ["a declaration of 151 lines", `function cut() ${body(151)}`, [{ line: 1, name: "cut", lines: 151 }]],
    ["an arrow bound to a name", `export const useLong = () => ${body(151)};`, [{ line: 1, name: "useLong", lines: 151 }]],
    [
      "an arrow in a JSX prop",
      `export function Panel() {\n  return <button onClick={() => ${body(151)}} />;\n}`,
      [
        { line: 1, name: "Panel", lines: 153 },
        { line: 2, name: "Panel › onClick prop", lines: 151 },
      ],
    ],
    [
      "nested functions, each on its own",
      `function outer() {\n  const inner = () => ${body(151)};\n  useEffect(() => ${body(20)});\n}`,
      [
        { line: 1, name: "outer", lines: 173 },
        { line: 2, name: "outer › inner", lines: 151 },
      ],
    ],
    [
      "a long callback in a short enough function",
      `function Short() {\n  useEffect(() => ${body(151)});\n}`,
      [
        { line: 1, name: "Short", lines: 153 },
        { line: 2, name: "Short › callback of useEffect", lines: 151 },
      ],
    ],
    [
      "a class method, from its name",
      `class Store {\n  save(\n    id: string,\n  ) ${body(149)}\n}`,
      [{ line: 2, name: "save", lines: 151 }],
    ],
    [
      "lines after text outside ASCII",
      `const greeting = "你好，世界";\n// 说明\nconst Later = function () ${body(151)};`,
      [{ line: 3, name: "Later", lines: 151 }],
    ],
  ])("%s", (_case, source, expected) => {
    const found = longFunctions("src/case.tsx", source);
    expect(found).toEqual(expected.map((long) => ({ file: "src/case.tsx", ...long })));
  });

  it("refuses a file it cannot parse, naming it", () => {
    expect(() => longFunctions("src/broken.ts", `function (\n${body(151)}`)).toThrow(/^src\/broken\.ts: cannot be parsed/);
  });
});

describe("function length at build", () => {
  let root = "";
  afterEach(() => rmSync(root, { recursive: true, force: true }));

  const write = (path: string, text: string) => {
    mkdirSync(join(root, path, ".."), { recursive: true });
    writeFileSync(join(root, path), text);
  };

  const build = (folders: string[]) => {
    const plugin = functionLength(folders);
    (plugin.configResolved as (config: { root: string }) => void)({ root });
    const errors: string[] = [];
    (plugin.buildStart as (this: { error(text: string): void }) => void).call({ error: (text) => errors.push(text) });
    return errors;
  };

  it("fails on the pages' own long functions only, naming file, function and length", () => {
    root = mkdtempSync(join(tmpdir(), "function-length-"));
    write("src/features/a/Long.tsx", `export default function Long() ${body(151)}`);
    write("src/features/a/Fine.ts", `export function fine() ${body(150)}`);
    write("src/features/a/Long.test.tsx", `it("x", () => ${body(400)});`);
    write("src/node_modules/dep/index.js", `function dep() ${body(400)}`);
    write("src/types.d.ts", "export declare function declared(): void;");
    write("other/Elsewhere.ts", `function elsewhere() ${body(400)}`);
    expect(build(["src"])).toEqual([
      "src/features/a/Long.tsx:1: Long is 151 lines, over the limit of 150: cut it by what it does",
    ]);
  });

  it("passes a tree within the limit", () => {
    root = mkdtempSync(join(tmpdir(), "function-length-"));
    write("src/App.tsx", `export const App = () => ${body(150)};`);
    expect(build(["src"])).toEqual([]);
  });
});
