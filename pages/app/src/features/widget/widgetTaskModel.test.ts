import { describe, expect, it } from "vitest";
import { taskRecord } from "../../shared/testing/records";
import { type Edit, type FollowUp, insertCreated, looseKeyMeaning } from "./widgetTaskModel";

const key = (k: string, change: { free?: boolean; onRow?: string } = {}) => ({
  key: k,
  typed: [...k].length === 1,
  free: change.free ?? true,
  onRow: (taskId: string) => taskId === change.onRow,
});
const rows = (pending: FollowUp | null, open: Edit | null, state: { fresh?: boolean; saving?: boolean } = {}) => ({
  pending,
  open,
  isFresh: () => state.fresh ?? true,
  isSaving: () => state.saving ?? false,
});
const open: Edit = { taskId: "t2", token: 1, text: "买菜", document: null as never };
const pending = (typed = "ab"): FollowUp => ({ afterTaskId: "t1", abandoned: false, typed });

describe("keys no editor takes", () => {
  it.each([
    ["Escape abandons the row on its way", key("Escape"), { kind: "abandon-next" }],
    ["a character is typed for it", key("好"), { kind: "type-next", typed: "ab好" }],
    ["Backspace takes back one character", key("Backspace"), { kind: "type-next", typed: "a" }],
    ["a key on the saved row's editor counts too", key("c", { free: false, onRow: "t1" }), { kind: "type-next", typed: "abc" }],
    ["a key in another field is left alone", key("c", { free: false }), null],
    ["other keys are left alone", key("ArrowDown"), null],
  ])("while a row is on its way: %s", (_, k, meaning) => {
    expect(looseKeyMeaning(k, rows(pending(), open))).toEqual(meaning);
  });

  it("an abandoned row takes no more keys", () => {
    expect(looseKeyMeaning(key("x"), rows({ ...pending(), abandoned: true }, null))).toBeNull();
  });

  it.each([
    ["Escape cancels it", key("Escape"), {}, { kind: "cancel-fresh", taskId: "t2" }],
    ["a character is appended", key("!"), {}, { kind: "type-fresh", text: "买菜!" }],
    ["Backspace removes a whole character", key("Backspace"), {}, { kind: "type-fresh", text: "买" }],
    ["not while it saves", key("!"), { saving: true }, null],
    ["not for a stored row", key("!"), { fresh: false }, null],
    ["not from inside a field", key("!", { free: false }), {}, null],
  ])("for a fresh row without focus: %s", (_, k, state, meaning) => {
    expect(looseKeyMeaning(k, rows(null, open, state))).toEqual(meaning);
  });
});

it("a created task goes after its anchor, or last", () => {
  const list = [taskRecord("a", "c1"), taskRecord("b", "c1")];
  const created = taskRecord("n", "c1");
  expect(insertCreated(list, "a", created).map((t) => t.id)).toEqual(["a", "n", "b"]);
  expect(insertCreated(list, null, created).map((t) => t.id)).toEqual(["a", "b", "n"]);
  expect(list.map((t) => t.id)).toEqual(["a", "b"]);
});
