import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, expect, it, vi } from "vitest";
import { stubResizeObserver } from "../testing/dom";
import { EditorField } from "./lazyEditor";

// The first load of the editor's chunk fails, as a chunk cut off in the
// page table or a load that runs out of memory would; the next succeeds.
const loads = vi.hoisted(() => ({ count: 0 }));
vi.mock("./editor", async (importOriginal) => {
  loads.count += 1;
  if (loads.count === 1) throw new Error("chunk missing");
  return importOriginal();
});

beforeAll(() => {
  stubResizeObserver();
  document.elementFromPoint = () => null;
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});

afterEach(cleanup);

it("a failed load of the editor says so where the field is and loads it again at the next focus", async () => {
  render(
    <>
      <EditorField waiting={<span>旧名称</span>} text="旧名称" label="组件名称" compact />
      <button type="button">别处</button>
    </>,
  );
  const alert = await screen.findByRole("alert");
  expect(alert.textContent).toContain("文字编辑器未能载入");
  expect(screen.queryByRole("textbox", { name: "组件名称" })).toBeNull();

  fireEvent.focusIn(screen.getByText("别处"));
  await screen.findByRole("textbox", { name: "组件名称" }, { timeout: 4000 });
  await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  expect(loads.count).toBe(2);
});
