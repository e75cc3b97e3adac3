// The store's data side: the state and its listeners, the reads and polls of
// the local API, the toast, and saving an edited configuration as patch
// operations.
import { messageOf, request } from "../api";
import { buildOperations } from "../logic/operations";
import type { AiState, Config, Snapshot } from "../logic/types";
import { initialYear } from "../logic/years";
import { Appearance } from "./appearance";
import { conflictOf, EpochReads, ResultsReads } from "./reads";
import { adoptedConfig, initialState, type State } from "./state";

const STATUS_SYNCED = "已同步Nimbrett待办";

export abstract class StoreCore {
  readonly native: "mac" | "windows" | null;
  readonly owner = `management-${Math.random().toString(36).slice(2)}`;
  state: State;

  protected panel: string | null;
  protected readonly appearance = new Appearance(
    () => this.state.reduceMotion,
    (reduceMotion) => this.set({ reduceMotion }),
  );
  // A save started or finished makes every configuration read under way
  // obsolete.
  protected readonly configReads = new EpochReads();
  // The results are read again when the snapshot or the configuration moves
  // on; their first arrival needs no extra read.
  private readonly results = new ResultsReads(
    (results) => this.set({ results, resultsLoaded: true }),
    (text) => this.showToast(text),
  );
  private listeners = new Set<() => void>();
  private toastTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(search: string, protected readonly now: () => Date = () => new Date()) {
    const query = new URLSearchParams(search);
    const native = query.get("native");
    this.native = native === "mac" || native === "windows" ? native : null;
    this.panel = query.get("panel");
    this.state = initialState(initialYear(now()), now());
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getState = () => this.state;

  protected set(patch: Partial<State>) {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  // The query key `panel`, acted on once its data has arrived.
  protected abstract handlePanel(): void;

  // ---------------------------------------------------------- reads ---

  async syncSnapshot(status?: string) {
    if (status) this.set({ sync: "connecting", status });
    const appearanceEvents = this.appearance.events;
    try {
      const answer = await request<Snapshot & { unchanged?: boolean; uiPreferences?: { reduceMotion?: unknown } }>(
        "GET",
        "/api/snapshot",
        "同步失败",
        { query: { since: this.state.snapshotRevision || undefined } },
      );
      const reduce = answer.uiPreferences?.reduceMotion;
      if (typeof reduce === "boolean" && appearanceEvents === this.appearance.events) this.appearance.adoptSaved(reduce);
      if (answer.unchanged !== true) {
        if (this.state.snapshotRevision && answer.revision !== this.state.snapshotRevision) this.results.schedule();
        const { uiPreferences: _, ...snapshot } = answer;
        this.set({ snapshot, snapshotRevision: answer.revision });
      }
      this.set({ sync: "synced", status: STATUS_SYNCED });
    } catch (error) {
      this.set({ sync: "offline", status: messageOf(error, "同步失败") });
    }
    this.handlePanel();
  }

  readConfig(): Promise<void> {
    if (this.state.savesInFlight > 0) return Promise.resolve();
    return this.configReads.run(
      async (holds) => {
        try {
          const config = await request<Config>("GET", "/api/config", "无法读取模块配置");
          if (holds()) this.adoptConfig(config);
        } catch (error) {
          if (holds()) this.showToast(messageOf(error, "无法读取模块配置"));
        }
      },
      () => this.handlePanel(),
    );
  }

  async readAi() {
    try {
      this.set({ ai: await request<AiState>("GET", "/api/ai/providers", "无法读取 AI 设置") });
    } catch (error) {
      this.showToast(messageOf(error, "无法读取 AI 设置"));
      throw error;
    } finally {
      this.handlePanel();
    }
  }

  readResults() {
    return this.results.read();
  }

  protected adoptConfig(answer: Config) {
    const { patch, resultsStale } = adoptedConfig(this.state, answer);
    if (resultsStale) this.results.schedule();
    this.set(patch);
  }

  showToast(text: string, clearAfter?: number) {
    clearTimeout(this.toastTimer);
    this.set({ toast: text });
    if (clearAfter) this.toastTimer = setTimeout(() => this.set({ toast: null }), clearAfter);
  }

  // ---------------------------------------------------------- saves ---

  // Sends the operations that turn `base` into `edited`; a conflict adopts
  // the current configuration and keeps the draft.
  async saveConfig(edited: Config, success: string, base: Config | null = this.state.config): Promise<boolean> {
    if (!this.state.config || !base) return false;
    const operations = buildOperations(base, edited);
    if (operations.length === 0) return true;
    this.configReads.outdate();
    this.set({ savesInFlight: this.state.savesInFlight + 1 });
    try {
      const saved = await request<Config>("PATCH", "/api/config", "保存失败", {
        body: { baseRevision: base.revision, operations },
      });
      this.adoptConfig(saved);
      this.set({ conflict: false });
      this.showToast(success, 2600);
      return true;
    } catch (error) {
      const conflict = conflictOf(error);
      if (conflict) {
        if (conflict.current) this.adoptConfig(conflict.current);
        this.set({ conflict: true });
      }
      this.showToast(messageOf(error, "保存失败"));
      return false;
    } finally {
      this.configReads.outdate();
      this.set({ savesInFlight: this.state.savesInFlight - 1 });
    }
  }
}
