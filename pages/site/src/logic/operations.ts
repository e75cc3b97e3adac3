import type { Config, DirectionKind, Module } from "./types";

export interface Operation {
  kind: string;
  id?: string;
  field?: string;
  year?: number;
  before: unknown;
  value?: unknown;
}

const MODULE_FIELDS = ["name", "description", "contents", "disabled"] as const;
const DIRECTIONS: DirectionKind[] = ["annual", "review"];

// Values compare by their JSON text; a missing value is null.
const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

function union<T>(a: Iterable<T>, b: Iterable<T>): T[] {
  return [...new Set([...a, ...b])];
}

function moduleChanges(before: Module, after: Module): Operation[] {
  const ops: Operation[] = [];
  const id = after.id;
  for (const field of MODULE_FIELDS) {
    if (!same(before[field], after[field]))
      ops.push({ kind: "module-field", id, field, before: before[field] ?? null, value: after[field] ?? null });
  }
  const goalsBefore = before.goals ?? {};
  const goalsAfter = after.goals ?? {};
  for (const key of union(Object.keys(goalsBefore), Object.keys(goalsAfter))) {
    if (!same(goalsBefore[key], goalsAfter[key]))
      ops.push({ kind: "module-goal", id, year: Number(key), before: goalsBefore[key] ?? null, value: goalsAfter[key] ?? null });
  }
  const focusBefore = before.focusYears ?? [];
  const focusAfter = after.focusYears ?? [];
  for (const year of union(focusBefore, focusAfter)) {
    const was = focusBefore.includes(year);
    const is = focusAfter.includes(year);
    if (was !== is) ops.push({ kind: "module-focus", id, year, before: was, value: is });
  }
  return ops;
}

// The patch operations that turn the base configuration into the edited one,
// each with the value the edit started from, so the server can tell a change
// made meanwhile in another window from this one.
export function buildOperations(base: Config, edited: Config): Operation[] {
  const ops: Operation[] = [];
  if (!same(base.workspaceTitle, edited.workspaceTitle))
    ops.push({ kind: "workspace-title", before: base.workspaceTitle ?? null, value: edited.workspaceTitle ?? null });

  const baseById = new Map(base.modules.map((m) => [m.id, m]));
  const editedIds = new Set(edited.modules.map((m) => m.id));
  const removed = new Set<string>();
  for (const module of base.modules) {
    if (editedIds.has(module.id)) continue;
    removed.add(module.id);
    ops.push({ kind: "module-remove", id: module.id, before: structuredClone(module), value: null });
  }
  for (const module of edited.modules) {
    const before = baseById.get(module.id);
    if (before) ops.push(...moduleChanges(before, module));
    else ops.push({ kind: "module-add", id: module.id, before: null, value: structuredClone(module) });
  }

  const baseOrder = base.modules.map((m) => m.id);
  const editedOrder = edited.modules.map((m) => m.id);
  if (!same(baseOrder, editedOrder)) ops.push({ kind: "module-order", before: baseOrder, value: editedOrder });

  const assignedBefore = base.assignments ?? {};
  const assignedAfter = edited.assignments ?? {};
  for (const projectId of union(Object.keys(assignedBefore), Object.keys(assignedAfter))) {
    // The server drops a removed module's assignments with it.
    if (removed.has(assignedBefore[projectId])) continue;
    if (!same(assignedBefore[projectId], assignedAfter[projectId]))
      ops.push({
        kind: "assignment",
        id: projectId,
        before: assignedBefore[projectId] ?? null,
        value: assignedAfter[projectId] ?? null,
      });
  }

  for (const field of DIRECTIONS) {
    const before = base.analysisDrafts?.[field] ?? "";
    const value = edited.analysisDrafts?.[field] ?? "";
    if (before !== value) ops.push({ kind: "direction-draft", field, before, value });
  }
  return ops;
}

export function settingsDirty(base: Config | null, draft: Config | null): boolean {
  if (!base || !draft) return false;
  return buildOperations(base, draft).some((op) => op.kind.startsWith("module-"));
}

// The drag's result: the base's modules in their order, each slot of an
// enabled module taken in turn by the next module of the drag order, so
// disabled modules keep their places.
export function reorderEnabled(base: Config, dragOrder: string[]): Config {
  const next = structuredClone(base);
  const sorted = [...next.modules].sort((a, b) => a.order - b.order);
  const byId = new Map(sorted.map((m) => [m.id, m]));
  const queue = dragOrder.map((id) => byId.get(id)).filter((m): m is Module => m !== undefined);
  next.modules = sorted.map((m) => (m.disabled ? m : (queue.shift() ?? m)));
  next.modules.forEach((m, index) => (m.order = index));
  return next;
}
