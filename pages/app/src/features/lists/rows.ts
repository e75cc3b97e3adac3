// What the list pages show of a row and which rows a search keeps.
import type { ComponentRecord } from "../../shared/records";

const fold = (text: string) => text.toLocaleLowerCase("zh-CN");

// The search text as compared: trimmed and folded; empty keeps every row.
export function searchKey(search: string): string {
  return fold(search.trim());
}

// Each row with the folded text a search looks in, made once per load so a
// keystroke only compares.
export interface Searchable<Row> {
  row: Row;
  haystack: string;
}

export const todoHaystack = (todo: ComponentRecord) => fold(todo.title);
export const noteHaystack = (note: ComponentRecord) => fold(`${note.title}\n${note.body}`);

export function searchable<Row>(rows: readonly Row[], haystack: (row: Row) => string): Searchable<Row>[] {
  return rows.map((row) => ({ row, haystack: haystack(row) }));
}

export function filterRows<Row>(rows: readonly Searchable<Row>[], search: string): Row[] {
  const key = searchKey(search);
  if (key === "") return rows.map(({ row }) => row);
  return rows.filter(({ haystack }) => haystack.includes(key)).map(({ row }) => row);
}

// The body on one line: trimmed, every run of white space one space.
export function notePreview(body: string): string {
  return body.trim().replace(/\s+/g, " ") || "暂无正文";
}

// A stored time as its local calendar date, "2025/1/5"; text that is not a
// time is shown as it is.
export function closedDate(closedAt: string): string {
  const date = new Date(closedAt);
  if (Number.isNaN(date.getTime())) return closedAt;
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()}`;
}
