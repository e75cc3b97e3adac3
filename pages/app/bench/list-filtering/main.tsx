// The note list with 5,000 notes behind a stand-in shell, and the timing of
// each keystroke: from the input event to the laid-out page.
import { createRoot } from "react-dom/client";
import { NoteListPage } from "../../src/features/lists/ListPages";
import type { ComponentRecord } from "../../src/shared/records";

const NOTES = 5000;
const WORDS = ["项目", "计划", "会议", "读书", "旅行", "Quantum", "预算", "周报", "设计", "复盘", "采购", "健身"];

function note(index: number): ComponentRecord {
  const word = (offset: number) => WORDS[(index * 7 + offset) % WORDS.length];
  return {
    id: `note-${index}`,
    kind: "note",
    title: `${word(0)}${word(3)} ${index}`,
    body: Array.from({ length: 12 }, (_, line) => `${word(line)}记录第${line}行，内容 ${index}`).join("\n"),
    closedAt: index % 3 === 0 ? "2025-01-05T08:00:00Z" : null,
    positionX: null,
    positionY: null,
    width: null,
    height: null,
    expandedHeight: null,
    collapsed: false,
    locked: false,
    appearance: {},
    startDate: null,
    dueDate: null,
    createdAt: "2025-01-01T00:00:00Z",
    updatedAt: "2025-01-01T00:00:00Z",
    contentUpdatedAt: null,
  };
}

const notes = Array.from({ length: NOTES }, (_, i) => note(i));
window.__QV_SHELL__ = {
  label: "note-list",
  invoke: async (cmd) => (cmd === "list_notes" ? notes : null),
  subscribe: async () => () => {},
};

declare global {
  interface Window {
    __measure(texts: string[]): number[];
    __scriptTimes(): number[];
  }
}

const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;

// The part of each keystroke spent in script (filter and render), before the
// engine's style and layout.
const scriptTimes: number[] = [];
window.__scriptTimes = () => scriptTimes;

window.__measure = (texts) => {
  const field = document.querySelector<HTMLInputElement>("input[type=search]")!;
  return texts.map((text) => {
    const start = performance.now();
    setValue.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    scriptTimes.push(performance.now() - start);
    // React renders a discrete input at once; reading the layout makes the
    // engine finish style and layout inside the timing.
    void document.body.offsetHeight;
    return performance.now() - start;
  });
};

createRoot(document.getElementById("root")!).render(<NoteListPage />);
