import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Locator, Page, Request } from "playwright-core";
import { api, launchBrowser, openSite, startServer, type Server } from "./harness";

let browser: Browser;
let server: Server;
let contexts: BrowserContext[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  server = await startServer();
});
afterEach(async () => {
  await Promise.all(contexts.map((c) => c.close()));
  contexts = [];
  await server?.stop();
});

async function open(query = "", options: Parameters<typeof openSite>[3] = {}): Promise<Page> {
  const { context, page } = await openSite(browser, server, query, options);
  contexts.push(context);
  return page;
}

const bodyOf = (request: Request) => JSON.parse(request.postData() ?? "null");
const nameInput = (page: Page, moduleId: string) => page.locator(`[data-module-id="${moduleId}"]`).getByLabel("模块名称");

async function openSettings(page: Page) {
  await page.getByRole("button", { name: "管理模块" }).click();
  await expect.poll(() => page.getByRole("dialog", { name: "模块与年度设置" }).isVisible()).toBe(true);
}

describe("saving from two windows", () => {
  it("merges edits of different modules, each window sending only its own operations", async () => {
    const first = await open();
    const second = await open();
    await openSettings(first);
    await openSettings(second);
    await nameInput(first, "module-1").fill("产品");
    await nameInput(second, "module-2").fill("运营");

    await first.getByRole("button", { name: "保存设置" }).click();
    await expect.poll(() => first.getByRole("dialog").count()).toBe(0);

    const sent = second.waitForRequest((r) => r.method() === "PATCH");
    await second.getByRole("button", { name: "保存设置" }).click();
    const patch = await sent;
    expect(bodyOf(patch).operations).toEqual([
      { kind: "module-field", id: "module-2", field: "name", before: "", value: "运营" },
    ]);
    expect((await patch.response())?.status()).toBe(200);
    await expect.poll(() => second.getByRole("dialog").count()).toBe(0);

    const config = await api<{ modules: { name: string }[] }>(server, "GET", "/api/config");
    expect(config.modules.slice(0, 2).map((m) => m.name)).toEqual(["产品", "运营"]);
    // Polling brings the other window's change into the first window.
    await expect.poll(() => first.locator('[data-module-id="module-2"] h3').textContent(), { timeout: 8000 }).toBe("运营");
  });

  it("keeps the draft on a conflict, adopts the stored configuration and marks the conflict", async () => {
    const first = await open();
    const second = await open();
    await openSettings(first);
    await openSettings(second);
    await nameInput(first, "module-1").fill("产品");
    await nameInput(second, "module-1").fill("研发");
    await first.getByRole("button", { name: "保存设置" }).click();
    await expect.poll(() => first.getByRole("dialog").count()).toBe(0);

    const refused = second.waitForResponse((r) => r.request().method() === "PATCH");
    await second.getByRole("button", { name: "保存设置" }).click();
    expect((await refused).status()).toBe(409);
    await expect.poll(() => second.getByText("其他窗口已更新这些设置，当前草稿仍保留。").isVisible()).toBe(true);
    await expect(nameInput(second, "module-1").inputValue()).resolves.toBe("研发");
    await expect(second.getByRole("status").textContent()).resolves.toBe(
      "这些设置已在其他窗口更新，当前草稿已保留，请重新核对。",
    );

    // The base stays: saving again meets the same conflict.
    const again = second.waitForResponse((r) => r.request().method() === "PATCH");
    await second.getByRole("button", { name: "保存设置" }).click();
    expect((await again).status()).toBe(409);

    await second.getByRole("button", { name: "放弃草稿并载入最新设置" }).click();
    await second.getByRole("dialog", { name: "保存后再关闭？" }).getByRole("button", { name: "放弃修改" }).click();
    await expect.poll(() => nameInput(second, "module-1").inputValue()).toBe("产品");
    await expect(second.getByText("其他窗口已更新这些设置，当前草稿仍保留。").count()).resolves.toBe(0);
  });
});

// The element's box once two readings a frame apart agree.
// The box once it has stayed put for 300 ms: on a loaded machine one quiet
// 50 ms step can fall between two steps of a transition.
async function settledBox(locator: Locator) {
  let last = await locator.boundingBox();
  let quiet = 0;
  for (let i = 0; i < 100; i++) {
    await locator.page().waitForTimeout(50);
    const now = await locator.boundingBox();
    const same =
      last && now && now.x === last.x && now.y === last.y && now.width === last.width && now.height === last.height;
    quiet = same ? quiet + 1 : 0;
    if (quiet >= 6) return now;
    last = now;
  }
  throw new Error("the element never stopped moving");
}

describe("dragging a module card", () => {
  it("saves the new order and leaves a disabled module in its slot", async () => {
    const config = await api<{ modules: Record<string, unknown>[]; revision: string }>(server, "GET", "/api/config");
    config.modules[1].disabled = true;
    await api(server, "PUT", "/api/config", config);
    const page = await open();
    await expect.poll(() => page.locator(".module-card").count()).toBe(5);
    // Measure once the projects are in the cards: they change the cards' heights.
    await page.waitForSelector(".sync-synced");

    const handle = page.locator('[data-module-id="module-4"] .handle');
    // Cards settle after their entrance and the projects' arrival; a box
    // measured while they still move sends the drop to the wrong slot.
    const target = await settledBox(page.locator('[data-module-id="module-1"]'));
    const start = await settledBox(handle);
    // The save is held until the cards have been read: they stay where they
    // were dropped while it is out.
    let answer!: () => void;
    const held = new Promise<void>((done) => (answer = done));
    await page.route("**/api/config", async (route) => {
      if (route.request().method() === "PATCH") await held;
      await route.continue();
    });
    const sent = page.waitForRequest((r) => r.method() === "PATCH");
    await page.mouse.move(start!.x + start!.width / 2, start!.y + start!.height / 2);
    // At a person's pace: a press, a short pause, a move in steps, a pause
    // and the release. The cards slide while the pointer passes over them.
    await page.mouse.down();
    await page.waitForTimeout(100);
    await page.mouse.move(start!.x, target!.y + 4, { steps: 8 });
    await page.waitForTimeout(100);
    await page.mouse.up();

    const order = bodyOf(await sent).operations.find((op: { kind: string }) => op.kind === "module-order");
    expect(order.value).toEqual(["module-4", "module-2", "module-1", "module-3", "module-5", "module-6"]);
    const shown = async () => {
      const cards = await page.locator(".module-card").evaluateAll((all) =>
        all.map((card) => ({ id: card.getAttribute("data-module-id"), top: card.getBoundingClientRect().top })),
      );
      return cards.sort((a, b) => a.top - b.top).map((card) => card.id);
    };
    await page.waitForTimeout(300); // past the slides
    expect(await shown()).toEqual(["module-4", "module-1", "module-3", "module-5", "module-6"]);
    answer();
    await expect
      .poll(async () => (await api<{ modules: { id: string }[] }>(server, "GET", "/api/config")).modules.map((m) => m.id))
      .toEqual(["module-4", "module-2", "module-1", "module-3", "module-5", "module-6"]);
  });
});

describe("close handshake", () => {
  it("asks about unsaved settings and answers with the user's choice", async () => {
    const page = await open();
    await openSettings(page);
    await nameInput(page, "module-3").fill("未保存");

    const ask = async (requestId: string, button: string) => {
      const reply = page.waitForRequest((r) => r.url().endsWith("/api/management/close-reply"));
      await page.evaluate((id) => window.__quorvanManagementClose!({ windowLabel: "management-1", requestId: id }), requestId);
      const prompt = page.getByRole("dialog", { name: "保存后再关闭？" });
      await expect.poll(() => prompt.isVisible()).toBe(true);
      await expect(prompt.textContent()).resolves.toContain("模块与年度设置还有未保存的修改。");
      await prompt.getByRole("button", { name: button }).click();
      return bodyOf(await reply);
    };

    expect(await ask("r1", "继续编辑")).toEqual({ windowLabel: "management-1", requestId: "r1", allowClose: false });
    await expect(nameInput(page, "module-3").inputValue()).resolves.toBe("未保存");
    expect(await ask("r2", "放弃修改")).toEqual({ windowLabel: "management-1", requestId: "r2", allowClose: true });
  });
});

describe("panel query", () => {
  it("opens the AI settings once, after the AI state arrived", async () => {
    let release!: () => void;
    const gate = new Promise<void>((done) => (release = done));
    const page = await open("?panel=ai-settings", {
      prepare: (p) =>
        p.route("**/api/ai/providers", async (route) => {
          await gate;
          await route.continue();
        }),
    });

    await expect.poll(() => page.locator(".module-card").count()).toBe(6);
    expect(await page.getByRole("dialog", { name: "AI 模型设置" }).count()).toBe(0);
    release();
    const dialog = page.getByRole("dialog", { name: "AI 模型设置" });
    await expect.poll(() => dialog.isVisible()).toBe(true);
    await expect(dialog.getByLabel("API Key").getAttribute("placeholder")).resolves.toBe("输入后将保存到系统钥匙串");

    await dialog.getByRole("button", { name: "取消" }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await page.waitForTimeout(3500); // a poll of snapshot and configuration
    expect(await dialog.count()).toBe(0);
  });
});

describe("polling", () => {
  it("makes no requests while hidden and reads all four on becoming visible", async () => {
    const page = await open();
    await page.evaluate(() => {
      // Headless Chromium keeps every page visible; the page reads these.
      let hidden = false;
      Object.defineProperty(document, "hidden", { get: () => hidden });
      Object.defineProperty(document, "visibilityState", { get: () => (hidden ? "hidden" : "visible") });
      (window as unknown as { setHidden: (h: boolean) => void }).setHidden = (h) => {
        hidden = h;
        document.dispatchEvent(new Event("visibilitychange"));
      };
    });
    await expect.poll(() => page.locator(".module-card").count()).toBe(6);
    await page.evaluate(() => (window as unknown as { setHidden: (h: boolean) => void }).setHidden(true));

    const seen: string[] = [];
    page.on("request", (r) => seen.push(new URL(r.url()).pathname));
    await page.waitForTimeout(7000);
    expect(seen).toEqual([]);

    await page.evaluate(() => (window as unknown as { setHidden: (h: boolean) => void }).setHidden(false));
    await expect
      .poll(() => [...new Set(seen)].sort())
      .toEqual(["/api/ai/providers", "/api/ai/results", "/api/config", "/api/snapshot"]);
  });
});

describe("without the launch secret", () => {
  it("shows the offline state and sends no API request", async () => {
    const apiRequests: string[] = [];
    const page = await open("", {
      secret: false,
      prepare: async (p) => p.on("request", (r) => r.url().includes("/api/") && apiRequests.push(r.url())),
    });
    await expect.poll(() => page.getByRole("alert").textContent()).toContain("暂时无法同步");
    await expect(page.getByRole("alert").textContent()).resolves.toContain(
      "无法连接本地数据服务。页面会自动重试，已加载的内容保持可查看。",
    );
    await page.waitForTimeout(3500);
    expect(apiRequests).toEqual([]);
  });
});

describe("project texts", () => {
  it("shows task contents as text, never as markup", async () => {
    const page = await open();
    await expect.poll(() => page.getByText("3个项目待归类").isVisible()).toBe(true);
    await page.getByText("3个项目待归类").click();
    await page.getByRole("menu").getByRole("button", { name: "查看" }).first().click();
    const drawer = page.getByRole("dialog", { name: "官网改版" });
    await expect.poll(() => drawer.isVisible()).toBe(true);
    await expect(drawer.getByText("<img src=x onerror=alert(1)>").isVisible()).resolves.toBe(true);
    expect(await drawer.locator("img").count()).toBe(0);
    await expect(drawer.textContent()).resolves.toContain("1 / 2 已完成");
  });
});

describe("top bar", () => {
  // The bar's pixels, less its hairline border, with the page at the top and
  // scrolled so that the module cards lie under the bar.
  it.each(["", "?native=mac"])("hides what scrolls under it (%s)", async (query) => {
    const page = await open(query);
    await expect.poll(() => page.locator(".module-card").count()).toBe(6);
    await page.evaluate(() => document.body.style.setProperty("min-height", "300vh"));
    const box = (await page.locator(".top-bar").boundingBox())!;
    const clip = { x: box.x, y: box.y, width: box.width, height: box.height - 1 };
    const resting = await page.screenshot({ clip, animations: "disabled" });
    const cards = await page.locator(".module-card").first().boundingBox();
    await page.evaluate((y) => window.scrollTo(0, y), cards!.y - box.height / 2);
    await expect.poll(() => page.evaluate(() => window.scrollY)).toBeGreaterThan(0);
    const scrolled = await page.screenshot({ clip, animations: "disabled" });
    expect(scrolled.equals(resting)).toBe(true);
  });
});

describe("management window without glass", () => {
  // No native backdrop lies under the transparent window then: whatever
  // the page leaves unpainted shows the windows beneath.
  it("paints its own opaque ground", async () => {
    const page = await open("?native=mac");
    await expect.poll(() => page.locator(".module-card").count()).toBe(6);
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.feskSurface ?? "")).not.toBe("");
    const ground = (surface: string) =>
      page.evaluate((value) => {
        document.documentElement.setAttribute("data-fesk-surface", value);
        return getComputedStyle(document.body).backgroundColor;
      }, surface);
    expect(await ground("original")).toMatch(/^rgb\(\d+, \d+, \d+\)$/);
    expect(await ground("glass")).toMatch(/^rgba\(\d+, \d+, \d+, 0\.\d+\)$/);
  });
});
