// Site first load in Chromium against the local server: from navigation
// start to the first module card (configuration shown) and to the synced
// chip (snapshot shown), each run in a fresh browser context. Prints the
// medians; run with `npm run measure:first-load` after a build.
import { afterAll, beforeAll, it } from "vitest";
import type { Browser } from "playwright-core";
import { launchBrowser, openSite, startServer, type Server } from "./harness";

const RUNS = 21;
let browser: Browser;
let server: Server;

beforeAll(async () => {
  browser = await launchBrowser();
  server = await startServer();
});
afterAll(async () => {
  await browser?.close();
  await server?.stop();
});

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

it("first load to first data shown", async () => {
  const cards: number[] = [];
  const synced: number[] = [];
  const parsed: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const { context, page } = await openSite(browser, server, "", {
      prepare: (p) =>
        p.addInitScript(() => {
          const marks: Record<string, number> = {};
          (window as unknown as { __marks: Record<string, number> }).__marks = marks;
          new MutationObserver(() => {
            if (!marks.cards && document.querySelector(".module-card")) marks.cards = performance.now();
            if (!marks.synced && document.querySelector(".sync-synced")) marks.synced = performance.now();
          }).observe(document, { subtree: true, childList: true, attributes: true });
        }),
    });
    await page.waitForSelector(".module-card");
    await page.waitForSelector(".sync-synced");
    const marks: Record<string, number> = await page.evaluate(() => ({
      ...(window as unknown as { __marks: Record<string, number> }).__marks,
      parsed: (performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming).domContentLoadedEventEnd,
    }));
    // The first run warms the server and the browser's process pool.
    if (run > 0) {
      parsed.push(marks.parsed);
      cards.push(marks.cards);
      synced.push(marks.synced);
    }
    await context.close();
  }
  console.log(
    `first load (median of ${RUNS - 1}, fresh context): script run ${median(parsed).toFixed(1)} ms, ` +
      `module cards ${median(cards).toFixed(1)} ms, ` +
      `synced snapshot ${median(synced).toFixed(1)} ms; ` +
      `range cards ${Math.min(...cards).toFixed(1)}–${Math.max(...cards).toFixed(1)} ms`,
  );
});
