// Starts the real management server (the build's qv_site_test_server) on a
// fresh data folder with the fixture database, and real Chromium pages on it.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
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
  stop(): Promise<void>;
}

// In test mode no API key is ever stored or read. With `keyring` the server
// keeps its data outside test mode and runs in a private D-Bus session whose
// own keyring is unlocked here, so a stored key takes the real path and the
// user's keyring is never touched.
export async function startServer(options: { keyring?: boolean } = {}): Promise<Server> {
  const dataDir = mkdtempSync(join(tmpdir(), "qv-site-"));
  const keyringData = join(dataDir, "data");
  if (options.keyring) mkdirSync(keyringData);
  const child: ChildProcess = options.keyring
    ? spawn(
        "dbus-run-session",
        [
          "--",
          "sh",
          "-c",
          'echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" "$1"',
          SERVER,
          FIXTURE,
        ],
        {
          env: {
            ...process.env,
            QV_SITE_DATA_DIR: keyringData,
            HOME: dataDir,
            XDG_DATA_HOME: join(dataDir, "share"),
            XDG_RUNTIME_DIR: dataDir,
          },
          stdio: ["pipe", "pipe", "inherit"],
        },
      )
    : spawn(SERVER, [FIXTURE], {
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
    // Closing standard input ends the server, and with it a private session
    // and its keyring daemon; the folder goes once they are gone.
    async stop() {
      const ended =
        child.exitCode === null && child.signalCode === null
          ? new Promise((done) => child.once("exit", done))
          : Promise.resolve();
      child.stdin!.end();
      const timer = setTimeout(() => child.kill(), 5000);
      await ended;
      clearTimeout(timer);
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
