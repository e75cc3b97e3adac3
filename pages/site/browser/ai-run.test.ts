import { createServer, type IncomingHttpHeaders, type Server as HttpServer } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Browser, BrowserContext } from "playwright-core";
import { api, launchBrowser, openSite, startServer, type Server } from "./harness";

const KEY = "sk-site-browser-key-1";
const SUMMARY = "首页结构已定，下一步是内容迁移。";
const RISK = "内容迁移缺少负责人";

// A stand-in provider on 127.0.0.1 speaking the chat-completions style the
// `custom` service uses; it keeps what it was sent.
interface Seen {
  path: string;
  headers: IncomingHttpHeaders;
  body: { messages: { role: string; content: string }[] };
}
const seen: Seen[] = [];
let provider: HttpServer;
let browser: Browser;
let server: Server;
let context: BrowserContext | undefined;

beforeAll(async () => {
  provider = createServer((request, response) => {
    let text = "";
    request.on("data", (chunk) => (text += chunk));
    request.on("end", () => {
      seen.push({ path: request.url ?? "", headers: request.headers, body: JSON.parse(text) });
      const content = JSON.stringify({ summary: SUMMARY, risks: [RISK] });
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify({ choices: [{ message: { role: "assistant", content } }] }));
    });
  });
  await new Promise<void>((done) => provider.listen(0, "127.0.0.1", done));
  const baseUrl = `http://127.0.0.1:${(provider.address() as AddressInfo).port}/v1`;

  [browser, server] = await Promise.all([launchBrowser(), startServer({ keyring: true })]);
  // The settings and the key go in through the site's own routes, so the key
  // is stored for the fake's origin in the private keyring.
  const config = await api<{ ai: unknown }>(server, "GET", "/api/config");
  await api(server, "PUT", "/api/ai/settings", {
    providerId: "custom",
    model: "site-model",
    baseUrl,
    previous: config.ai,
    baseRevision: "",
  });
  await api(server, "PUT", "/api/ai/credential", { providerId: "custom", apiKey: KEY });
});
afterAll(async () => {
  await context?.close();
  await browser?.close();
  await server?.stop();
  await new Promise((done) => provider?.close(done));
});

it("runs a project analysis against the provider and shows its result card", async () => {
  const site = await openSite(browser, server);
  context = site.context;
  const page = site.page;
  await expect.poll(() => page.getByText("3个项目待归类").isVisible()).toBe(true);
  await page.getByText("3个项目待归类").click();
  await page.getByRole("menu").getByRole("button", { name: "查看" }).first().click();
  const card = page.getByRole("dialog", { name: "官网改版" }).getByTestId("analysis-card");
  await expect.poll(() => card.isVisible()).toBe(true);
  await expect(card.textContent()).resolves.toContain("暂无分析结果");

  await card.getByRole("button", { name: "生成项目分析" }).click();
  await expect.poll(() => card.getByText(SUMMARY).isVisible(), { timeout: 15_000 }).toBe(true);
  await expect(card.getByText(RISK).isVisible()).resolves.toBe(true);
  await expect(card.textContent()).resolves.toContain("风险与阻塞");

  expect(seen).toHaveLength(1);
  expect(seen[0].path).toBe("/v1/chat/completions");
  expect(seen[0].headers.authorization).toBe(`Bearer ${KEY}`);
  expect(seen[0].body.messages.at(-1)?.content).toContain("官网改版");

  const results = await api<{ analyses: Record<string, { summary: string }> }>(server, "GET", "/api/ai/results");
  expect(Object.values(results.analyses).map((r) => r.summary)).toEqual([SUMMARY]);
});
