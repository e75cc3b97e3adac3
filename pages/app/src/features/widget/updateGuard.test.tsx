import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { PageApiContext, type PageApi } from "../../shared/pageApi";
import { RichTextScope } from "../../shared/rich-text/RichTextScope";
import { stubResizeObserver } from "../../shared/testing/dom";
import { installMockBridge, removeMockBridge } from "../../shared/testing/mockBridge";
import { componentRecord } from "../../shared/testing/records";
import { widgetApi } from "./api";
import { ComponentWidget } from "./ComponentWidget";

const TICKET = "9a1f0e2d-3c4b-4a59-8e7d-6c5b4a392817";

beforeAll(stubResizeObserver);

afterEach(() => {
  cleanup();
  removeMockBridge();
  document.documentElement.removeAttribute("inert");
  document.documentElement.removeAttribute("data-fesk-motion");
});

// A widget window whose component arrives when `component` settles.
async function widgetWindow(component: Promise<unknown>) {
  document.documentElement.setAttribute("data-fesk-motion", "reduce");
  const bridge = installMockBridge("todo-todo-1");
  const answers: Record<string, () => unknown> = {
    get_component: () => component,
    list_task_page: () => [],
    get_text_formats: () => null,
    get_component_borders_visible: () => true,
    "plugin:window|scale_factor": () => 1,
    "plugin:window|inner_size": () => ({ width: 360, height: 500 }),
    "plugin:window|outer_size": () => ({ width: 360, height: 500 }),
    "plugin:window|outer_position": () => ({ x: 0, y: 0 }),
    "plugin:window|get_all_windows": () => [],
  };
  bridge.invoke.mockImplementation(async (cmd) => answers[cmd]?.() ?? null);
  render(
    <PageApiContext value={widgetApi as unknown as PageApi}>
      <RichTextScope>
        <ComponentWidget componentId="todo-1" isNew={false} />
      </RichTextScope>
    </PageApiContext>,
  );
  await act(async () => {});
  return bridge;
}

describe("the widget page before an update", () => {
  it("refuses while its component is not read yet", async () => {
    const bridge = await widgetWindow(new Promise(() => {}));
    await act(() => bridge.fire("app-update-prepare", TICKET));
    await waitFor(() =>
      expect(bridge.argsOf("app_update_guard_reply")).toEqual([{ ticket: TICKET, error: "Error: 组件尚未读取完成" }]),
    );
    expect(document.documentElement.hasAttribute("inert")).toBe(true);
  });

  it("answers saved once its component is read and nothing is pending", async () => {
    const bridge = await widgetWindow(Promise.resolve(componentRecord()));
    await waitFor(() => expect(document.querySelector(".todo-widget")).not.toBeNull());
    await act(() => bridge.fire("app-update-prepare", TICKET));
    await waitFor(() => expect(bridge.argsOf("app_update_guard_reply")).toEqual([{ ticket: TICKET, error: null }]));
    await act(() => bridge.fire("app-update-resume"));
    expect(document.documentElement.hasAttribute("inert")).toBe(false);
  });
});
