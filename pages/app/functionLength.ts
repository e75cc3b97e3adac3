/// <reference types="node" />
// No page function may grow past 150 lines: a function that long does
// several jobs, and the next change to one of them has to read them all.
// Every page build parses the pages' own sources (tests aside) and fails,
// naming file, function and length, when one is over. Each function counts
// on its own, nested or not, from the line it starts on to the line it ends
// on; a nested function's lines also count in the function around it.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { parseSync } from "rolldown/utils";
import type { Plugin } from "vite";

export const MAX_FUNCTION_LINES = 150;

export interface LongFunction {
  file: string;
  line: number;
  name: string;
  lines: number;
}

interface Node {
  type: string;
  start: number;
  end: number;
  [field: string]: unknown;
}

const FUNCTIONS = new Set(["FunctionDeclaration", "FunctionExpression", "ArrowFunctionExpression"]);
const SOURCE = /\.[cm]?[jt]sx?$/;
const TEST = /\.test\.[cm]?[jt]sx?$/;

const isNode = (value: unknown): value is Node =>
  typeof value === "object" && value !== null && typeof (value as Node).type === "string";

function keyName(key: unknown, source: string): string {
  if (!isNode(key)) return "";
  if (key.type === "Identifier" || key.type === "PrivateIdentifier") return String(key.name);
  if (key.type === "Literal") return String(key.value);
  return source.slice(key.start, key.end);
}

// What a reader would search for to find the function: its own name, the
// name it is bound to, the prop it is passed as, or the call it is given to.
function functionName(fn: Node, parents: Node[], source: string): string {
  if (isNode(fn.id)) return keyName(fn.id, source);
  const parent = parents[parents.length - 1];
  if (!parent) return "anonymous function";
  switch (parent.type) {
    case "VariableDeclarator":
      return keyName(parent.id, source);
    case "MethodDefinition":
    case "Property":
    case "PropertyDefinition":
      return keyName(parent.key, source);
    case "AssignmentExpression":
      return source.slice((parent.left as Node).start, (parent.left as Node).end);
    case "ExportDefaultDeclaration":
      return "default export";
    case "JSXExpressionContainer": {
      const attribute = parents[parents.length - 2];
      return attribute?.type === "JSXAttribute" ? `${keyName(attribute.name, source)} prop` : "function in JSX";
    }
    case "CallExpression": {
      const holder = parents[parents.length - 2];
      if (holder?.type === "VariableDeclarator") return keyName(holder.id, source);
      const callee = parent.callee as Node;
      return `callback of ${source.slice(callee.start, callee.end)}`;
    }
    default:
      return "anonymous function";
  }
}

function lineStarts(source: string): number[] {
  const starts = [0];
  for (let i = source.indexOf("\n"); i !== -1; i = source.indexOf("\n", i + 1)) starts.push(i + 1);
  return starts;
}

function lineOf(starts: number[], offset: number): number {
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (starts[mid] <= offset) low = mid;
    else high = mid - 1;
  }
  return low + 1;
}

/** The functions of one source file that are over `maxLines` lines long. */
export function longFunctions(file: string, source: string, maxLines = MAX_FUNCTION_LINES): LongFunction[] {
  const starts = lineStarts(source);
  // No function is longer than its file, and most files are short.
  if (starts.length <= maxLines) return [];
  // Types are left out of the tree: they hold no function bodies, and
  // leaving them out halves the time the tree takes to build.
  const parsed = parseSync(file, source, { astType: "js" });
  if (parsed.errors.length > 0) {
    throw new Error(`${file}: cannot be parsed: ${parsed.errors.map((error) => error.message).join("; ")}`);
  }
  const found: LongFunction[] = [];
  const parents: Node[] = [];
  const names: string[] = [];

  const visit = (node: Node): void => {
    const isFunction = FUNCTIONS.has(node.type);
    if (isFunction) {
      // A method's function starts at its parameters; the method starts at its name.
      const parent = parents[parents.length - 1];
      const owner = parent && (parent.type === "MethodDefinition" || (parent.type === "Property" && parent.value === node)) ? parent : node;
      const line = lineOf(starts, owner.start);
      const lines = lineOf(starts, Math.max(node.end - 1, node.start)) - line + 1;
      names.push(functionName(node, parents, source));
      if (lines > maxLines) found.push({ file, line, name: names.join(" › "), lines });
    }
    parents.push(node);
    for (const value of Object.values(node)) {
      if (Array.isArray(value)) {
        for (const item of value) if (isNode(item)) visit(item);
      } else if (isNode(value)) {
        visit(value);
      }
    }
    parents.pop();
    if (isFunction) names.pop();
  };
  visit(parsed.program as unknown as Node);
  return found;
}

function sourceFiles(folder: string): string[] {
  const files: string[] = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "node_modules") files.push(...sourceFiles(path));
    } else if (SOURCE.test(entry.name) && !TEST.test(entry.name) && !entry.name.endsWith(".d.ts")) {
      files.push(path);
    }
  }
  return files.sort();
}

export function describeLongFunction({ file, line, name, lines }: LongFunction, maxLines = MAX_FUNCTION_LINES): string {
  return `${file}:${line}: ${name} is ${lines} lines, over the limit of ${maxLines}: cut it by what it does`;
}

/** Fails the build when a function under one of `folders` (relative to the page project) is too long. */
export function functionLength(folders: string[], maxLines = MAX_FUNCTION_LINES): Plugin {
  let root = process.cwd();
  return {
    name: "function-length",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    buildStart() {
      const failures: string[] = [];
      for (const folder of folders) {
        for (const path of sourceFiles(join(root, folder))) {
          const file = relative(root, path);
          for (const long of longFunctions(file, readFileSync(path, "utf8"), maxLines)) {
            failures.push(describeLongFunction(long, maxLines));
          }
        }
      }
      if (failures.length > 0) this.error(failures.join("\n"));
    },
  };
}
