// Keeping the page's reads of the local API current: a save makes every
// configuration read under way obsolete, and of the AI results reads only
// the latest counts.
import { ApiError, messageOf, request } from "../api";
import { normaliseResults, type Results } from "../logic/results";
import type { Config } from "../logic/types";

// A save refused because the configuration has moved on (409): the current
// configuration it carries, or null when it carries none.
export function conflictOf(error: unknown): { current: Config | null } | null {
  if (!(error instanceof ApiError) || error.status !== 409) return null;
  return { current: (error.body as { currentConfig?: Config } | null)?.currentConfig ?? null };
}

// Configuration reads by epoch: one read runs per epoch and later callers
// join it; a read whose epoch has moved on since it began applies nothing.
export class EpochReads {
  private epoch = 0;
  private current: { epoch: number; done: Promise<void> } | null = null;

  // Marks every read under way as obsolete.
  outdate() {
    this.epoch += 1;
  }

  // `read` is told whether its epoch still holds; `after` runs once the read
  // has ended and is no longer the one under way.
  run(read: (holds: () => boolean) => Promise<void>, after: () => void): Promise<void> {
    if (this.current?.epoch === this.epoch) return this.current.done;
    const entry = { epoch: this.epoch, done: Promise.resolve() };
    entry.done = (async () => {
      try {
        await read(() => entry.epoch === this.epoch);
      } finally {
        if (this.current === entry) this.current = null;
      }
      after();
    })();
    this.current = entry;
    return entry.done;
  }
}

// The AI results: only the latest read applies its answer or its failure.
export class ResultsReads {
  private seq = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly take: (results: Results) => void,
    private readonly fail: (text: string) => void,
  ) {}

  async read() {
    const seq = ++this.seq;
    try {
      const answer = await request<unknown>("GET", "/api/ai/results", "无法读取 AI 结果");
      if (seq === this.seq) this.take(normaliseResults(answer));
    } catch (error) {
      if (seq === this.seq) this.fail(messageOf(error, "无法读取 AI 结果"));
    }
  }

  // Results depend on the snapshot and the configuration: their freshness is
  // computed from them. A change of either reads them once shortly after; a
  // hidden page reads them on its return.
  schedule() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      if (!document.hidden) void this.read();
    }, 150);
  }
}
