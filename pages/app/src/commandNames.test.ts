import { describe, expect, it } from "vitest";
import commandList from "../../../tests/app/command_list.h?raw";
import { isTestFile, SOURCES } from "./shared/testing/sources";

// Every command a page can call, from the native side's full list.
function knownCommands(header: string): Set<string> {
  const names = [...header.matchAll(/^\s*\{"([a-z0-9_]+)",/gm)].map(([, name]) => name);
  const declared = Number(/std::array<KnownCommand,\s*(\d+)>/.exec(header)?.[1]);
  expect(names).toHaveLength(declared);
  return new Set(names);
}

// Every command call in a source: `invoke("name"`, with or without a type
// argument. The shell's own commands (window, event, dialog) carry the
// prefix "plugin:" and are the shell's, not the list's; a command the
// source does not spell out is reported as such, since it cannot be checked.
// The bridge's own `b.invoke(cmd` and signatures (`invoke(cmd: string`) are
// not calls.
const CALL = /(?<![.\w])invoke\s*(?:<[^()]*?>)?\s*\(\s*([^,)]*)/g;
const SIGNATURE = /^\w+\s*:/;

function calledCommands(text: string): { names: string[]; unchecked: string[] } {
  const names: string[] = [];
  const unchecked: string[] = [];
  for (const [, raw] of text.matchAll(CALL)) {
    const argument = raw.trim();
    const literal = /^(["'])([^"']*)\1$/.exec(argument);
    if (literal) {
      if (!literal[2].startsWith("plugin:")) names.push(literal[2]);
    } else if (!argument.startsWith("`plugin:") && !SIGNATURE.test(argument)) {
      unchecked.push(argument);
    }
  }
  return { names, unchecked };
}

describe("command names the pages call", () => {
  const known = knownCommands(commandList);

  it("are all in the full command list", () => {
    const unknown: string[] = [];
    const unchecked: string[] = [];
    let count = 0;
    for (const [path, text] of SOURCES) {
      if (isTestFile(path)) continue;
      const calls = calledCommands(text);
      count += calls.names.length;
      unknown.push(...calls.names.filter((name) => !known.has(name)).map((name) => `${path}: ${name}`));
      unchecked.push(...calls.unchecked.map((argument) => `${path}: ${argument}`));
    }
    expect(count).toBeGreaterThan(40);
    expect(unknown).toEqual([]);
    expect(unchecked).toEqual([]);
  });

  it.each([
    ['invoke<TaskRecord[]>("list_tasks", { componentId })', ["list_tasks"], []],
    ['invoke<Record<string, unknown>>(\n  "get_preferences")', ["get_preferences"], []],
    ["invoke('open_todo')", ["open_todo"], []],
    ['invoke<void>("plugin:event|emit", {})', [], []],
    ["invoke<T>(`plugin:window|${command}`, args)", [], []],
    ["invoke(command, args)", [], ["command"]],
    ["invoke<null>(`open_${kind}`)", [], ["`open_${kind}`"]],
    ["b.invoke(cmd, args); export function invoke<T>(cmd: string) {}", [], []],
    ["interface ShellBridge { invoke(cmd: string, args: object): Promise<unknown> }", [], []],
  ])("%s is read as %j, unchecked %j", (text, names, unchecked) => {
    expect(calledCommands(text)).toEqual({ names, unchecked });
  });
});
