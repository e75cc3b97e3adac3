// Time per keystroke of the note list with 5,000 notes, in a production build
// of the page in real Chromium.
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { join, normalize } from "node:path";
import { chromium } from "playwright-core";
import { build } from "vite";
import { expect, it } from "vitest";

const ROOT = join(import.meta.dirname, "list-filtering");
const OUT = join(import.meta.dirname, "..", "node_modules", ".bench", "list-filtering");

// Typing "项目计划 12" and deleting it again, one character at a time.
const TYPED = "项目计划 12";
const KEYSTROKES = [
  ...Array.from(TYPED, (_, i) => TYPED.slice(0, i + 1)),
  ...Array.from(TYPED, (_, i) => TYPED.slice(0, TYPED.length - 1 - i)),
];
const ROUNDS = 5;

function serve(folder: string): Promise<{ server: Server; url: string }> {
  const server = createServer(async (request, response) => {
    const path = normalize(new URL(request.url ?? "/", "http://127.0.0.1").pathname).replace(/^\/+/, "") || "index.html";
    try {
      const body = await readFile(join(folder, path));
      const type = path.endsWith(".js") ? "text/javascript" : path.endsWith(".css") ? "text/css" : "text/html";
      response.writeHead(200, { "content-type": type }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      resolve({ server, url: `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}/` });
    }),
  );
}

const sorted = (values: number[]) => [...values].sort((a, b) => a - b);
const median = (values: number[]) => sorted(values)[Math.floor(values.length / 2)];
const p95 = (values: number[]) => sorted(values)[Math.floor(values.length * 0.95)];

it("types into the note list with 5,000 notes", async () => {
  // Vitest runs with NODE_ENV=test, under which Vite would build React's
  // development runtime, whose element creation costs far more.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  try {
    await build({ root: ROOT, configFile: false, logLevel: "warn", build: { outDir: OUT, emptyOutDir: true } });
  } finally {
    process.env.NODE_ENV = nodeEnv;
  }
  const { server, url } = await serve(OUT);
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--disable-gpu"] });
  try {
    const page = await browser.newPage({ viewport: { width: 420, height: 600 } });
    await page.goto(url);
    await page.waitForFunction(() => document.querySelectorAll(".list-row").length > 0);
    const times: number[] = [];
    for (let round = 0; round < ROUNDS; round += 1) times.push(...(await page.evaluate((texts) => window.__measure(texts), KEYSTROKES)));
    const script = await page.evaluate(() => window.__scriptTimes());
    const perText = KEYSTROKES.map((text, i) => `${JSON.stringify(text)} ${median(times.filter((_, j) => j % KEYSTROKES.length === i)).toFixed(1)}`);
    console.log(
      [
        `note list, 5000 notes, ${times.length} keystrokes: median ${median(times).toFixed(2)} ms, p95 ${p95(times).toFixed(2)} ms, max ${Math.max(...times).toFixed(2)} ms`,
        `  of which script (filter and render): median ${median(script).toFixed(2)} ms, p95 ${p95(script).toFixed(2)} ms`,
        `  median per text: ${perText.join(" / ")}`,
      ].join("\n"),
    );
    expect(times).toHaveLength(KEYSTROKES.length * ROUNDS);
  } finally {
    await browser.close();
    server.close();
  }
});
