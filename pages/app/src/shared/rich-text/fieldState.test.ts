import { describe, expect, it } from "vitest";
import { documentFromText } from "./document";
import { type Composition, type KeyPress, fieldKey, outsideContent, tabReachesTrigger } from "./fieldState";

const press = (key: string, more: Partial<KeyPress> = {}): KeyPress => ({
  key,
  shiftKey: false,
  ctrlKey: false,
  metaKey: false,
  isComposing: false,
  keyCode: 0,
  ...more,
});
const idle: Composition = { composing: false, endedAt: -Infinity };
const both = { submits: true, cancels: true };

describe("keys of a field", () => {
  it.each([
    ["Enter submits", press("Enter"), idle, both, "submit"],
    ["Shift+Enter breaks the line", press("Enter", { shiftKey: true }), idle, both, null],
    ["Ctrl+Enter breaks the line", press("Enter", { ctrlKey: true }), idle, both, null],
    ["Meta+Enter breaks the line", press("Enter", { metaKey: true }), idle, both, null],
    ["Enter without a submit is the editor's", press("Enter"), idle, { submits: false, cancels: true }, null],
    ["Escape cancels", press("Escape"), idle, both, "cancel"],
    ["Escape without a cancel is the editor's", press("Escape"), idle, { submits: true, cancels: false }, null],
    ["Tab is the field's to decide", press("Tab", { shiftKey: true }), idle, both, "tab"],
    ["a letter is the editor's", press("a"), idle, both, null],
    ["a composing Enter is the input method's", press("Enter", { isComposing: true }), idle, both, null],
    ["a processed key is the input method's", press("Escape", { keyCode: 229 }), idle, both, null],
    ["Tab during a composition is the input method's", press("Tab"), { composing: true, endedAt: -Infinity }, both, null],
    ["Enter 29 ms after a composition is the input method's", press("Enter"), { composing: false, endedAt: 971 }, both, null],
    ["Enter 30 ms after a composition submits", press("Enter"), { composing: false, endedAt: 970 }, both, "submit"],
  ] as const)("%s", (_, key, composition, owner, action) => {
    expect(fieldKey(key, composition, 1000, owner)).toBe(action);
  });

  it("Tab reaches the trigger only forwards and with text selected", () => {
    expect(tabReachesTrigger({ from: 1, to: 4 }, false)).toBe(true);
    expect(tabReachesTrigger({ from: 1, to: 4 }, true)).toBe(false);
    expect(tabReachesTrigger({ from: 3, to: 3 }, false)).toBe(false);
  });
});

describe("a document from outside", () => {
  const bold = {
    type: "doc",
    content: [{ type: "paragraph", content: [{ type: "text", text: "旧", marks: [{ type: "bold" }] }] }],
  };

  it("is taken only when it differs from what the field shows, the stored document first", () => {
    expect(outsideContent(documentFromText("旧"), "旧", null)).toBeNull();
    expect(outsideContent(documentFromText("旧"), "新\n行", undefined)).toEqual(documentFromText("新\n行"));
    // The same text with a mark is a change; a stale text beside the
    // document is not what is shown.
    expect(outsideContent(documentFromText("旧"), "旧", bold)).toBe(bold);
    expect(outsideContent(bold, "别的", bold)).toBeNull();
  });
});
