// Starts the real management server (the build's qv_site_test_server) on a
// fresh data folder with the fixture database, and real Chromium pages on it.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const SERVER = process.env.SITE_SERVER ?? resolve(here, "../../../build/tests/panorama/qv_site_test_server");
const FIXTURE = join(here, "fixture.sql");

export interface Server {
  address: string;
  secret: string;
  stop(): void;
}

export async function startServer(): Promise<Server> {
  const dataDir = mkdtempSync(join(tmpdir(), "qv-site-"));
  const child: ChildProcess = spawn(SERVER, [FIXTURE], {
    env: { ...process.env, QUOR_VAN_TEST_DATA_DIR: dataDir },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const line = await new Promise<string>((done, fail) => {
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`${SERVER} ended with ${code}`)));
    createInterface({ input: child.stdout! }).once("line", done);
  });
  const { address, secret } = JSON.parse(line) as { address: string; secret: string };
  return {
    address,
    secret,
    stop() {
      child.stdin!.end();
      child.kill();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
}

// A page as a management window opens it: the start script sets the launch
// secret before the site's own script runs.
export async function openSite(
  browser: Browser,
  server: Server,
  query = "",
  options: { secret?: boolean; prepare?: (page: Page) => Promise<unknown> } = {},
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  if (options.secret !== false)
    await context.addInitScript((secret) => (window.__quorvanPanoramaSecret = secret), server.secret);
  const page = await context.newPage();
  await options.prepare?.(page);
  await page.goto(server.address + query);
  return { context, page };
}

// The API as a test sees it, with the secret and a same-origin Origin.
export async function api<T>(server: Server, method: string, path: string, body?: unknown): Promise<T> {
  const response = await fetch(server.address.replace(/\/$/, "") + path, {
    method,
    headers: {
      "X-Quorvan-Secret": server.secret,
      Origin: server.address.replace(/\/$/, ""),
      ...(body === undefined ? {} : { "content-type": "application/json" }),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = (await response.json()) as T;
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(answer)}`);
  return answer;
}
