import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { type MockBridge, installMockBridge, removeMockBridge } from "../testing/mockBridge";
import { type ScreenshotAttachment, ScreenshotAttachments } from "./ScreenshotAttachments";

afterEach(() => {
  cleanup();
  removeMockBridge();
});

const attachment = (n: number): ScreenshotAttachment => ({
  id: `a${n}`,
  componentId: "p1",
  taskId: null,
  fileName: `截图 ${n}.png`,
  createdAt: "2026-12-19T09:20:16.000Z",
  width: 1600,
  height: 900,
  byteSize: 1572864,
});

// A bridge whose list answers the current `stored` attachments.
function shellWith(stored: { list: ScreenshotAttachment[] }): MockBridge {
  const bridge = installMockBridge("vael-detail-project-p1");
  bridge.invoke.mockImplementation((cmd, args) => {
    if (cmd === "list_screenshot_attachments") return Promise.resolve(stored.list);
    if (cmd === "screenshot_attachment_image") return Promise.resolve("data:image/png;base64,AA==");
    if (cmd === "screenshot_attachment_delete") {
      stored.list = stored.list.filter((a) => a.id !== (args as { id: string }).id);
      return Promise.resolve(null);
    }
    return Promise.resolve(null);
  });
  return bridge;
}

const thumbs = () => screen.queryAllByRole("button", { name: /^查看/ });

describe("attachments view", () => {
  it("pages the grid six at a time", async () => {
    shellWith({ list: Array.from({ length: 13 }, (_, i) => attachment(i)) });
    render(<ScreenshotAttachments componentId="p1" />);
    await act(async () => {});
    expect(thumbs()).toHaveLength(6);
    fireEvent.click(screen.getByText("展开更多截图（7）"));
    expect(thumbs()).toHaveLength(12);
    fireEvent.click(screen.getByText("展开更多截图（1）"));
    expect(thumbs()).toHaveLength(13);
    expect(document.querySelector(".screenshot-attachments-more")).toBeNull();
  });

  it.each([
    ["another project", { componentId: "p2", taskId: "t1" }, 0],
    ["another task of the project", { componentId: "p1", taskId: "t2" }, 0],
    ["the project itself", { componentId: "p1", taskId: null }, 0],
    ["this task", { componentId: "p1", taskId: "t1" }, 1],
  ])("a change event for %s", async (_, payload, reloads) => {
    const bridge = shellWith({ list: [] });
    render(<ScreenshotAttachments componentId="p1" taskId="t1" />);
    await act(async () => {});
    expect(bridge.argsOf("list_screenshot_attachments")).toEqual([{ componentId: "p1", taskId: "t1" }]);
    await act(() => bridge.fire("screenshot-attachments-updated", payload));
    expect(bridge.argsOf("list_screenshot_attachments")).toHaveLength(1 + reloads);
  });

  it("outside the shell shows the empty line without commands and refuses a capture", async () => {
    render(<ScreenshotAttachments componentId="p1" />);
    await act(async () => {});
    expect(screen.getByText("暂无截图")).toBeTruthy();
    fireEvent.click(screen.getByText("＋ 截屏添加"));
    expect(screen.getByRole("alert").textContent).toContain("请在 Nimbrett待办应用中使用截屏。");
  });

  it("keeps the items on a failed reload and offers to read again", async () => {
    const bridge = shellWith({ list: [attachment(1)] });
    render(<ScreenshotAttachments componentId="p1" />);
    await act(async () => {});
    bridge.invoke.mockImplementationOnce(() => Promise.reject("数据库暂不可用"));
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(screen.getByRole("alert").textContent).toContain("数据库暂不可用");
    expect(thumbs()).toHaveLength(1);
  });

  it("aims a capture at the task and reports a failed start", async () => {
    const bridge = shellWith({ list: [] });
    render(<ScreenshotAttachments componentId="p1" taskId="t1" />);
    await act(async () => {});
    bridge.invoke.mockImplementationOnce(() => Promise.reject("截图模式无效"));
    await act(async () => void fireEvent.click(screen.getByText("＋ 截屏添加")));
    expect(bridge.argsOf("screenshot_start")).toEqual([{ mode: "region", target: { componentId: "p1", taskId: "t1" } }]);
    expect(screen.getByRole("alert").textContent).toContain("截屏未开始：截图模式无效");
  });
});

describe("attachment preview", () => {
  const open = async () => {
    await act(async () => {});
    await act(async () => void fireEvent.click(thumbs()[0]));
    return document.querySelector(".screenshot-attachment-preview");
  };

  it("Escape first hides the removal prompt, then closes; Ctrl+S goes nowhere", async () => {
    shellWith({ list: [attachment(1)] });
    let behind = 0;
    const page = () => void (behind += 1);
    window.addEventListener("keydown", page);
    render(<ScreenshotAttachments componentId="p1" />);
    expect((await open())?.textContent).toContain("1600 × 900 · 1.5 MB");
    fireEvent.click(screen.getByText("移除截图"));
    await act(async () => void fireEvent.keyDown(window, { key: "Escape" }));
    expect(screen.queryByText("确认移除")).toBeNull();
    expect(document.querySelector(".screenshot-attachment-preview")).not.toBeNull();
    await act(async () => void fireEvent.keyDown(window, { key: "s", ctrlKey: true }));
    await act(async () => void fireEvent.keyDown(window, { key: "Escape" }));
    expect(document.querySelector(".screenshot-attachment-preview")).toBeNull();
    expect(behind).toBe(0);
    window.removeEventListener("keydown", page);
  });

  it("removing the last attachment closes the preview and shows the empty line", async () => {
    const bridge = shellWith({ list: [attachment(1)] });
    render(<ScreenshotAttachments componentId="p1" />);
    await open();
    fireEvent.click(screen.getByText("移除截图"));
    await act(async () => void fireEvent.click(screen.getByText("确认移除")));
    expect(bridge.argsOf("screenshot_attachment_delete")).toEqual([{ id: "a1" }]);
    expect(document.querySelector(".screenshot-attachment-preview")).toBeNull();
    expect(screen.getByText("暂无截图")).toBeTruthy();
  });

  it("a failed removal keeps the preview open with the error and the prompt hidden", async () => {
    const bridge = shellWith({ list: [attachment(1)] });
    render(<ScreenshotAttachments componentId="p1" />);
    await open();
    fireEvent.click(screen.getByText("移除截图"));
    bridge.invoke.mockImplementationOnce(() => Promise.reject("附件不存在"));
    await act(async () => void fireEvent.click(screen.getByText("确认移除")));
    expect(document.querySelector(".screenshot-attachment-preview [role=alert]")?.textContent).toBe("附件不存在");
    expect(screen.getByText("移除截图")).toBeTruthy();
  });
});
