import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/deferred";
import { installMockBridge, removeMockBridge } from "../testing/mockBridge";
import { forNewWindow, holdKeysForNewWindow, NEW_WINDOW_KEYS_COMMAND } from "./keyHold";

const type = (target: EventTarget, key: string, extra: KeyboardEventInit = {}) => {
  const down = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...extra });
  target.dispatchEvent(down);
  target.dispatchEvent(new KeyboardEvent("keyup", { key, bubbles: true, cancelable: true, ...extra }));
  return down;
};

const told = (bridge: ReturnType<typeof installMockBridge>) =>
  bridge.argsOf(NEW_WINDOW_KEYS_COMMAND);

describe("keys typed right after asking for a new window", () => {
  afterEach(() => {
    removeMockBridge();
    document.body.innerHTML = "";
  });

  it("are kept from the page and passed on to the shell in order until the request answers", async () => {
    const bridge = installMockBridge("vael-launcher");
    const button = document.body.appendChild(document.createElement("button"));
    const seen: string[] = [];
    button.addEventListener("keydown", (event) => seen.push(event.key));
    const creation = deferred<string>();

    const answer = forNewWindow(() => creation.promise);
    const enter = type(button, "Enter");
    type(button, "Q", { shiftKey: true });
    type(button, "a", { ctrlKey: true });
    await Promise.resolve();
    type(button, "b");
    creation.resolve("note");
    await expect(answer).resolves.toBe("note");
    type(button, "z");

    expect(enter.defaultPrevented).toBe(true);
    expect(seen).toEqual(["z"]);
    expect(told(bridge)).toEqual([
      { requested: true },
      {
        keys: [
          { key: "Enter", shiftKey: false, ctrlKey: false, altKey: false },
          { key: "Q", shiftKey: true, ctrlKey: false, altKey: false },
          { key: "a", shiftKey: false, ctrlKey: true, altKey: false },
        ],
      },
      { keys: [{ key: "b", shiftKey: false, ctrlKey: false, altKey: false }] },
      { ended: true },
    ]);
  });

  it("tell the shell when the request failed, after the keys it kept", async () => {
    const bridge = installMockBridge("todo-1");
    const creation = deferred<string>();
    const answer = forNewWindow(() => creation.promise);
    type(document.body, "x");
    creation.reject("无法创建笔记：database is locked");
    await expect(answer).rejects.toBe("无法创建笔记：database is locked");

    expect(told(bridge)).toEqual([
      { requested: true },
      { keys: [{ key: "x", shiftKey: false, ctrlKey: false, altKey: false }] },
      { ended: true, failed: true },
    ]);
  });

  it("wait for the ask before the shell hears of them, and a failure before it tells it nothing", async () => {
    const bridge = installMockBridge("component-context-menu");
    const menu = holdKeysForNewWindow();
    type(document.body, "m");
    await Promise.resolve();
    expect(told(bridge)).toEqual([]);
    menu.ask();
    menu.end();
    expect(told(bridge)).toEqual([
      { requested: true },
      { keys: [{ key: "m", shiftKey: false, ctrlKey: false, altKey: false }] },
      { ended: true },
    ]);

    const refused = holdKeysForNewWindow();
    type(document.body, "n");
    refused.end(true);
    await Promise.resolve();
    expect(told(bridge)).toHaveLength(3);
  });

  it("that come to the page after its request answered are still passed on until it is quiet", async () => {
    const bridge = installMockBridge("component-context-menu");
    const menu = holdKeysForNewWindow();
    menu.ask();
    menu.endWhenQuiet();
    await new Promise((done) => setTimeout(done, 60));
    const late = type(document.body, "q");
    expect(late.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(told(bridge).at(-1)).toEqual({ ended: true }));
    expect(told(bridge)).toEqual([
      { requested: true },
      { keys: [{ key: "q", shiftKey: false, ctrlKey: false, altKey: false }] },
      { ended: true },
    ]);
    expect(type(document.body, "r").defaultPrevented).toBe(false);
  });
});
