// The page's state and everything that changes it: reading and polling the
// local API, saving edits as patch operations, the guard for unsaved edits,
// the surface switch, the close handshake and the signals from the native
// side. Views read the state and call the methods; they hold no data of
// their own beyond what is being typed.
import { ApiError, messageOf, request } from "../api";
import { formatDateTime } from "../logic/dates";
import { applyPreview, applySaved, motionReduced, type MotionState } from "../logic/motion";
import { buildOperations, reorderEnabled, settingsDirty } from "../logic/operations";
import { currentIndex, switchPeriodType, type PeriodType } from "../logic/period";
import { emptyResults, normaliseResults, withRecord, type Results, type Section } from "../logic/results";
import { readSurfaceRecord, surfaceAccepted, surfaceMarks } from "../logic/surface";
import { copy, enabledModules, type AiSettings, type AiState, type Config, type DirectionKind, type Snapshot } from "../logic/types";
import { initialYear } from "../logic/years";
import { DIRTY_ORDER, type DirtyKind, type PromptChoice, type ReviewSelection, type Surface, type SyncState } from "./names";

declare global {
  interface Window {
    __quorvanManagementClose?: (request: CloseRequest) => void;
    __feskSurfaceMaterial?: unknown;
  }
}

export interface CloseRequest {
  windowLabel: string;
  requestId: string;
  [member: string]: unknown;
}

export type ProjectRun = { kind: "classify" | "analyze"; projectId: string };

export interface State {
  snapshot: Snapshot | null;
  snapshotRevision: string;
  config: Config | null;
  ai: AiState | null;
  results: Results;
  resultsLoaded: boolean;
  sync: SyncState;
  status: string;
  year: number;
  surface: Surface;
  reduceMotion: boolean;

  settingsDraft: Config | null;
  settingsBase: Config | null;
  conflict: boolean;

  titleEditing: boolean;
  titleText: string;
  titleBase: Config | null;

  aiDraft: AiSettings | null;
  aiBase: AiSettings | null;
  aiKey: string;
  aiConflict: boolean;
  aiSaving: boolean;

  annualDraft: string;
  annualBase: string;
  reviewDraft: string;
  reviewBase: string;

  savesInFlight: number;
  projectRun: ProjectRun | null;
  annualRunning: boolean;
  reviewRunning: boolean;
  review: ReviewSelection;

  toast: string | null;
  prompt: DirtyKind | null;
}

const STATUS_SYNCED = "已同步Nimbrett待办";
const STATUS_CHECKING = "正在检查更新";
const NOT_CONFIGURED = "请先配置当前模型的 API Key";
const SWITCH_KINDS: DirtyKind[] = ["settings", "ai", "review", "annual"];

const sectionOf = (kind: ProjectRun["kind"]): Section => (kind === "classify" ? "classifications" : "analyses");

export class Management {
  readonly native: "mac" | "windows" | null;
  readonly owner = `management-${Math.random().toString(36).slice(2)}`;
  state: State;

  private listeners = new Set<() => void>();
  private panel: string | null;
  private toastTimer: ReturnType<typeof setTimeout> | undefined;
  private resultsTimer: ReturnType<typeof setTimeout> | undefined;
  // A save started or finished makes every configuration read under way
  // obsolete; only the latest results read is applied.
  private configEpoch = 0;
  private configRead: { epoch: number; done: Promise<void> } | null = null;
  private resultsSeq = 0;
  private appearanceEvents = 0;
  private guarding = false;
  private promptAnswer: ((choice: PromptChoice) => void) | null = null;
  private closing = new Set<string>();
  private motion: MotionState = { system: false, saved: false, preview: null };
  private surfaceRevision: number | null = null;

  constructor(search: string, private readonly now: () => Date = () => new Date()) {
    const query = new URLSearchParams(search);
    const native = query.get("native");
    this.native = native === "mac" || native === "windows" ? native : null;
    this.panel = query.get("panel");
    const year = initialYear(now());
    this.state = {
      snapshot: null,
      snapshotRevision: "",
      config: null,
      ai: null,
      results: emptyResults(),
      resultsLoaded: false,
      sync: "connecting",
      status: "正在连接Nimbrett待办",
      year,
      surface: { kind: "overview" },
      reduceMotion: false,
      settingsDraft: null,
      settingsBase: null,
      conflict: false,
      titleEditing: false,
      titleText: "",
      titleBase: null,
      aiDraft: null,
      aiBase: null,
      aiKey: "",
      aiConflict: false,
      aiSaving: false,
      annualDraft: "",
      annualBase: "",
      reviewDraft: "",
      reviewBase: "",
      savesInFlight: 0,
      projectRun: null,
      annualRunning: false,
      reviewRunning: false,
      review: { type: "month", year, index: currentIndex("month", year, now()) },
      toast: null,
      prompt: null,
    };
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getState = () => this.state;

  private set(patch: Partial<State>) {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  // ------------------------------------------------------------ start ---

  start() {
    const root = document.documentElement;
    document.title = "Nimbrett待办 · 管理中心";
    if (this.native) {
      root.dataset.feskNative = this.native;
      root.style.colorScheme = "dark";
    }

    const system = window.matchMedia?.("(prefers-reduced-motion: reduce)");
    this.motion.system = system?.matches ?? false;
    system?.addEventListener("change", (e) => this.updateMotion({ ...this.motion, system: e.matches }));
    this.updateMotion(this.motion);
    window.addEventListener("fesk-saved-appearance", (e) => {
      this.appearanceEvents += 1;
      this.updateMotion(applySaved(this.motion, (e as CustomEvent).detail));
    });
    window.addEventListener("fesk-preview-appearance", (e) => {
      this.appearanceEvents += 1;
      this.updateMotion(applyPreview(this.motion, (e as CustomEvent).detail));
    });
    window.addEventListener("quorvan-transient-opened", (e) => {
      if ((e as CustomEvent).detail !== this.owner && this.state.surface.kind === "pending") this.closeSurface();
    });

    window.__quorvanManagementClose = (closeRequest) => void this.handleClose(closeRequest);
    window.addEventListener("pagehide", () => delete window.__quorvanManagementClose);
    window.addEventListener("beforeunload", (e) => {
      if (this.native || !(this.busy() || DIRTY_ORDER.some((kind) => this.isDirty(kind)))) return;
      e.preventDefault();
      e.returnValue = "";
    });
    window.addEventListener("keydown", (e) => this.onEscape(e));

    setTimeout(() => this.readAll(), 0);
    setInterval(() => {
      if (document.hidden) return;
      void this.syncSnapshot();
      void this.readConfig();
    }, 3000);
    setInterval(() => {
      if (!document.hidden) void this.readResults();
    }, 15000);
    document.addEventListener("visibilitychange", () => {
      if (document.hidden) return;
      this.set({ sync: "connecting", status: STATUS_CHECKING });
      this.readAll();
    });

    if (this.native) this.startSurfaceSync();
  }

  private readAll() {
    void this.syncSnapshot();
    void this.readConfig();
    void this.readAi().catch(() => undefined);
    void this.readResults();
  }

  // ----------------------------------------------------- appearance ---

  private updateMotion(next: MotionState) {
    this.motion = next;
    const reduce = motionReduced(next);
    document.documentElement.dataset.feskMotion = reduce ? "reduce" : "full";
    if (reduce === this.state.reduceMotion) return;
    if (reduce) for (const animation of document.getAnimations?.() ?? []) animation.cancel();
    this.set({ reduceMotion: reduce });
    window.dispatchEvent(new CustomEvent("fesk-motion-change", { detail: { reduceMotion: reduce } }));
  }

  private applySurface(value: unknown): boolean {
    const record = readSurfaceRecord(value);
    if (!record) return false;
    if (!surfaceAccepted(this.surfaceRevision, record)) return true;
    this.surfaceRevision = record.revision;
    const marks = surfaceMarks(record);
    const root = document.documentElement;
    root.dataset.feskSurface = marks.surface;
    root.dataset.feskSurfaceLight = marks.light;
    root.style.setProperty("--surface-rgb", marks.rgb);
    root.style.setProperty("--surface-alpha", marks.alpha);
    return true;
  }

  private startSurfaceSync() {
    if (window.__feskSurfaceMaterial) this.applySurface(window.__feskSurfaceMaterial);
    window.addEventListener("fesk-surface-material", (e) => this.applySurface((e as CustomEvent).detail));
    request<unknown>("GET", "/api/ui/surface-material", "材质读取失败").then(
      (record) => {
        if (!this.applySurface(record)) console.error("管理中心材质同步失败", "材质读取失败");
      },
      (error) => console.error("管理中心材质同步失败", messageOf(error, "材质读取失败")),
    );
  }

  // ---------------------------------------------------------- reads ---

  async syncSnapshot(status?: string) {
    if (status) this.set({ sync: "connecting", status });
    const appearanceEvents = this.appearanceEvents;
    try {
      const answer = await request<Snapshot & { unchanged?: boolean; uiPreferences?: { reduceMotion?: unknown } }>(
        "GET",
        "/api/snapshot",
        "同步失败",
        { query: { since: this.state.snapshotRevision || undefined } },
      );
      const reduce = answer.uiPreferences?.reduceMotion;
      if (typeof reduce === "boolean" && appearanceEvents === this.appearanceEvents)
        this.updateMotion({ ...this.motion, saved: reduce });
      if (answer.unchanged !== true) {
        if (this.state.snapshotRevision && answer.revision !== this.state.snapshotRevision) this.scheduleResults();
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
    if (this.configRead && this.configRead.epoch === this.configEpoch) return this.configRead.done;
    const read = { epoch: this.configEpoch, done: Promise.resolve() };
    read.done = (async () => {
      try {
        const config = await request<Config>("GET", "/api/config", "无法读取模块配置");
        if (read.epoch === this.configEpoch) this.adoptConfig(config);
      } catch (error) {
        if (read.epoch === this.configEpoch) this.showToast(messageOf(error, "无法读取模块配置"));
      } finally {
        if (this.configRead === read) this.configRead = null;
      }
      this.handlePanel();
    })();
    this.configRead = read;
    return read.done;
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

  async readResults() {
    const seq = ++this.resultsSeq;
    try {
      const answer = await request<unknown>("GET", "/api/ai/results", "无法读取 AI 结果");
      if (seq === this.resultsSeq) this.set({ results: normaliseResults(answer), resultsLoaded: true });
    } catch (error) {
      if (seq === this.resultsSeq) this.showToast(messageOf(error, "无法读取 AI 结果"));
    }
  }

  // Results depend on both: their freshness is computed from them. The first
  // arrival needs no extra read, and a hidden page reads them on its return.
  private scheduleResults() {
    clearTimeout(this.resultsTimer);
    this.resultsTimer = setTimeout(() => {
      if (!document.hidden) void this.readResults();
    }, 150);
  }

  private adoptConfig(answer: Config) {
    const config: Config = { ...answer, workspaceTitle: answer.workspaceTitle || "工作模块" };
    const patch: Partial<State> = { config };
    if (!this.state.titleEditing) patch.titleText = config.workspaceTitle;
    for (const kind of ["annual", "review"] as DirectionKind[]) {
      if (this.state[`${kind}Draft`] !== this.state[`${kind}Base`]) continue;
      const stored = config.analysisDrafts?.[kind] ?? "";
      patch[`${kind}Draft`] = stored;
      patch[`${kind}Base`] = stored;
    }
    if (this.state.config && this.state.config.revision !== config.revision) this.scheduleResults();
    this.set(patch);
  }

  // ---------------------------------------------------------- toast ---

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
    this.configEpoch += 1;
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
      if (error instanceof ApiError && error.status === 409) {
        const current = (error.body as { currentConfig?: Config } | null)?.currentConfig;
        if (current) this.adoptConfig(current);
        this.set({ conflict: true });
      }
      this.showToast(messageOf(error, "保存失败"));
      return false;
    } finally {
      this.configEpoch += 1;
      this.set({ savesInFlight: this.state.savesInFlight - 1 });
    }
  }

  busy(): boolean {
    const s = this.state;
    return s.savesInFlight > 0 || s.aiSaving || s.annualRunning || s.reviewRunning;
  }

  isDirty(kind: DirtyKind): boolean {
    const s = this.state;
    switch (kind) {
      case "settings":
        return settingsDirty(s.settingsBase, s.settingsDraft);
      case "title":
        return s.titleEditing && s.titleText !== s.titleBase?.workspaceTitle;
      case "ai":
        return s.aiDraft !== null && (JSON.stringify(s.aiDraft) !== JSON.stringify(s.aiBase) || s.aiKey.trim() !== "");
      case "annual":
        return s.annualDraft !== s.annualBase;
      case "review":
        return s.reviewDraft !== s.reviewBase;
    }
  }

  private saveKind(kind: DirtyKind): Promise<boolean> {
    switch (kind) {
      case "settings":
        return this.saveSettings();
      case "title":
        return this.saveTitle();
      case "ai":
        return this.saveAi(false);
      case "annual":
      case "review":
        return this.saveDirection(kind);
    }
  }

  private discard(kind: DirtyKind) {
    const config = this.state.config;
    switch (kind) {
      case "settings":
        this.set({ settingsDraft: copy(config), settingsBase: copy(config), conflict: false });
        break;
      case "title":
        this.set({ titleEditing: false, titleText: config?.workspaceTitle ?? "" });
        break;
      case "ai":
        this.resetAiDraft(config?.ai ?? this.state.ai?.settings ?? null);
        break;
      case "annual":
      case "review": {
        const stored = config?.analysisDrafts?.[kind] ?? "";
        this.set({ [`${kind}Draft`]: stored, [`${kind}Base`]: stored });
      }
    }
  }

  // ---------------------------------------------------------- guard ---

  answerPrompt(choice: PromptChoice) {
    const answer = this.promptAnswer;
    this.promptAnswer = null;
    this.set({ prompt: null });
    answer?.(choice);
  }

  private ask(kind: DirtyKind): Promise<PromptChoice> {
    return new Promise((resolve) => {
      this.promptAnswer = resolve;
      this.set({ prompt: kind });
    });
  }

  // Settles every listed kind that holds unsaved edits, asking the user for
  // each, then runs `action`. Answers whether the action ran.
  async guard(kinds: DirtyKind[], action: () => void | Promise<void> = () => undefined): Promise<boolean> {
    if (this.guarding) return false;
    if (this.busy()) {
      this.showToast("正在处理，请稍后再关闭。");
      return false;
    }
    this.guarding = true;
    try {
      for (const kind of DIRTY_ORDER) {
        if (!kinds.includes(kind) || !this.isDirty(kind)) continue;
        const choice = await this.ask(kind);
        if (choice === "continue") return false;
        if (choice === "save") {
          if (!(await this.saveKind(kind))) return false;
        } else {
          this.discard(kind);
        }
      }
      await action();
      return true;
    } catch (error) {
      this.showToast(messageOf(error, "关闭未完成，草稿仍保留。"));
      return false;
    } finally {
      this.guarding = false;
    }
  }

  private async handleClose(closeRequest: CloseRequest) {
    const key = JSON.stringify([closeRequest?.windowLabel, closeRequest?.requestId]);
    if (this.closing.has(key)) return;
    this.closing.add(key);
    try {
      const dirty = DIRTY_ORDER.filter((kind) => this.isDirty(kind));
      const allowClose = this.state.config ? await this.guard(dirty) : true;
      try {
        await request("POST", "/api/management/close-reply", "", { body: { ...closeRequest, allowClose } });
      } catch (error) {
        this.showToast(
          error instanceof ApiError && error.status > 0
            ? "关闭回应未完成，窗口和草稿仍保留，请重试关闭。"
            : messageOf(error, "关闭未完成，请重试关闭。"),
        );
      }
    } finally {
      this.closing.delete(key);
    }
  }

  // -------------------------------------------------------- surfaces ---

  openSurface(surface: Surface, prepare: () => Partial<State> = () => ({})): Promise<boolean> {
    return this.guard(SWITCH_KINDS, () => {
      window.dispatchEvent(new CustomEvent("fesk-management-surface-replaced"));
      this.set({ surface, ...prepare() });
      if (this.native)
        request("POST", "/api/ui/claim-transient", "", { body: { owner: this.owner } }).catch(() => undefined);
    });
  }

  closeSurface() {
    this.set({ surface: { kind: "overview" } });
  }

  private closeThrough(kind: DirtyKind) {
    return this.guard([kind], () => this.closeSurface());
  }

  openOverview = () => this.openSurface({ kind: "overview" });
  openLibrary = () => this.openSurface({ kind: "library" });
  openDrawer = (projectId: string) => this.openSurface({ kind: "drawer", projectId });
  togglePending = () =>
    this.state.surface.kind === "pending" ? this.closeSurface() : void this.openSurface({ kind: "pending" });
  openDirection = () => this.openSurface({ kind: "direction" });
  closeDirection = () => this.closeThrough("annual");
  closeReview = () => this.closeThrough("review");

  openSettings = () => {
    const config = this.state.config;
    if (!config) return Promise.resolve(false);
    return this.openSurface({ kind: "settings" }, () => ({
      settingsDraft: copy(this.state.config ?? config),
      settingsBase: copy(this.state.config ?? config),
      conflict: false,
    }));
  };
  closeSettings = () => this.closeThrough("settings");

  openReview = (type?: PeriodType, index?: number) => {
    const year = this.state.year;
    const chosen = type ?? this.state.review.type;
    return this.openSurface({ kind: "review" }, () => ({
      review: { type: chosen, year, index: index ?? currentIndex(chosen, year, this.now()) },
    }));
  };

  private onEscape(e: KeyboardEvent) {
    if (e.key !== "Escape" || e.isComposing || e.defaultPrevented) return;
    const kind = this.state.surface.kind;
    if (this.state.prompt) this.answerPrompt("continue");
    else if (kind === "direction") void this.closeDirection();
    else if (kind === "ai-settings") void this.closeAi();
    else if (kind === "settings") void this.closeSettings();
    else if (kind === "review") void this.closeReview();
    else if (kind === "library" || kind === "pending" || kind === "drawer") this.closeSurface();
    else return;
    e.preventDefault();
  }

  // The query key `panel`, acted on once its data has arrived.
  private handlePanel() {
    const panel = this.panel;
    const s = this.state;
    if (panel === null || !s.config) return;
    if (panel === "ai-settings" && !s.ai) return;
    if ((panel === "library" || panel === "review") && !s.snapshot) return;
    this.panel = null;
    if (panel === "settings") void this.openSettings();
    else if (panel === "ai-settings") void this.openAiSettings();
    else if (panel === "library") void this.openLibrary();
    else if (panel === "review") {
      const year = initialYear(this.now());
      this.set({ year });
      void this.openReview("month", year === this.now().getFullYear() ? this.now().getMonth() + 1 : 1);
    } else if (panel === "annual-focus") {
      requestAnimationFrame(() => {
        const rail = document.getElementById("annual-focus");
        rail?.scrollIntoView({ behavior: this.state.reduceMotion ? "auto" : "smooth", block: "start" });
        const list = rail?.querySelector<HTMLElement>("[data-rail-list]");
        if (list) {
          list.scrollTop = 0;
          list.focus();
        }
      });
    }
  }

  // ----------------------------------------------------------- edits ---

  setYear = (year: number) => this.set({ year });
  setSettingsDraft = (settingsDraft: Config) => this.set({ settingsDraft });

  async saveSettings(): Promise<boolean> {
    const { settingsDraft, settingsBase } = this.state;
    if (!settingsDraft || !settingsBase) return false;
    const ok = await this.saveConfig(settingsDraft, "模块与年度设置已保存", settingsBase);
    if (ok) {
      this.set({ settingsBase: copy(settingsDraft) });
      if (this.state.surface.kind === "settings") this.closeSurface();
    }
    return ok;
  }

  discardSettingsConflict = () =>
    this.guard(["settings"], () => {
      this.set({ settingsDraft: copy(this.state.config), settingsBase: copy(this.state.config), conflict: false });
    });

  startTitleEdit = () => {
    const config = this.state.config;
    if (!config || this.state.titleEditing) return;
    this.set({ titleEditing: true, titleText: config.workspaceTitle, titleBase: copy(config) });
  };
  setTitleText = (titleText: string) => this.set({ titleText });
  cancelTitleEdit = () =>
    this.guard(["title"], () => this.set({ titleEditing: false, titleText: this.state.config?.workspaceTitle ?? "" }));

  async saveTitle(): Promise<boolean> {
    const { config, titleBase } = this.state;
    if (!config || !titleBase) return false;
    const text = this.state.titleText.trim();
    if (!text || text === config.workspaceTitle) {
      this.set({ titleEditing: false, titleText: config.workspaceTitle });
      return true;
    }
    const ok = await this.saveConfig({ ...copy(titleBase), workspaceTitle: text }, "页面标题已更新", titleBase);
    if (ok) this.set({ titleEditing: false, titleText: this.state.config?.workspaceTitle ?? text });
    return ok;
  }

  saveModuleOrder(dragBase: Config, order: string[]) {
    return this.saveConfig(reorderEnabled(dragBase, order), "模块顺序已更新", dragBase);
  }

  setAssignment(projectId: string, moduleId: string) {
    const config = this.state.config;
    if (!config) return Promise.resolve(false);
    const next = copy(config);
    next.assignments = { ...next.assignments, [projectId]: moduleId };
    return this.saveConfig(next, moduleId ? "项目归属已更新" : "项目已放回待归类");
  }

  // ------------------------------------------------------ AI settings ---

  private resetAiDraft(settings: AiSettings | null) {
    this.set({ aiDraft: copy(settings), aiBase: copy(settings), aiKey: "", aiConflict: false });
  }

  openAiSettings = () => {
    const ai = this.state.ai;
    if (!ai) return Promise.resolve(false);
    return this.openSurface({ kind: "ai-settings" }, () => ({
      aiDraft: copy(ai.settings),
      aiBase: copy(ai.settings),
      aiKey: "",
      aiConflict: false,
    }));
  };
  closeAi = () => this.closeThrough("ai");
  setAiDraft = (aiDraft: AiSettings) => this.set({ aiDraft });
  setAiKey = (aiKey: string) => this.set({ aiKey });
  discardAiConflict = () => this.guard(["ai"], () => this.resetAiDraft(this.state.config?.ai ?? null));

  async saveAi(test: boolean): Promise<boolean> {
    const { aiDraft: draft, aiBase, config } = this.state;
    if (!draft || this.state.aiSaving) return false;
    this.configEpoch += 1;
    this.set({ aiSaving: true });
    try {
      let saved: AiState;
      try {
        saved = await request<AiState>("PUT", "/api/ai/settings", "AI 设置保存失败", {
          body: { ...draft, baseRevision: config?.revision, previous: aiBase },
        });
      } catch (error) {
        if (error instanceof ApiError && error.status === 409) {
          this.set({ aiConflict: true });
          const current = (error.body as { currentConfig?: Config } | null)?.currentConfig;
          if (current) this.adoptConfig(current);
        }
        throw error;
      }
      // The draft takes the server's normalised form too, so a saved dialog
      // does not count as edited.
      this.set({ ai: saved, aiBase: copy(saved.settings), aiDraft: copy(saved.settings) });
      const key = this.state.aiKey;
      if (key.trim()) {
        await request("PUT", "/api/ai/credential", "API Key 保存失败", {
          body: { providerId: draft.providerId, apiKey: key },
        });
        this.set({ ai: { ...saved, configured: true }, aiKey: "" });
      }
      this.set({ aiConflict: false });
      await this.readConfig();
      if (test) {
        const answer = await request<{ message?: unknown }>("POST", "/api/ai/test", "连接测试失败");
        const name = saved.providers.find((p) => p.id === saved.settings.providerId)?.name ?? "AI";
        this.showToast(`${name}：${String(answer?.message ?? "")}`, 3000);
      } else {
        this.showToast("AI 设置已保存", 3000);
        if (this.state.surface.kind === "ai-settings") this.closeSurface();
      }
      return true;
    } catch (error) {
      this.showToast(messageOf(error, "AI 设置保存失败"));
      return false;
    } finally {
      this.set({ aiSaving: false });
    }
  }

  async removeKey() {
    const draft = this.state.aiDraft;
    if (!draft || this.state.aiSaving) return;
    if (!window.confirm("移除当前服务商保存在系统钥匙串中的 API Key？")) return;
    this.set({ aiSaving: true });
    try {
      await request("DELETE", "/api/ai/credential", "移除失败", { query: { providerId: draft.providerId } });
      await this.readAi();
      await this.readConfig();
      this.showToast("已移除 API Key", 3000);
    } catch (error) {
      this.showToast(messageOf(error, "移除失败"));
    } finally {
      this.set({ aiSaving: false });
    }
  }

  // --------------------------------------------------------- AI runs ---

  private needsKey(): boolean {
    if (this.state.ai?.configured) return false;
    this.showToast(NOT_CONFIGURED);
    void this.openAiSettings();
    return true;
  }

  private adoptRecord(section: Section, key: unknown, record: unknown) {
    if (typeof key === "string") this.set({ results: withRecord(this.state.results, section, key, record) });
    void this.readResults();
  }

  async runProject(kind: ProjectRun["kind"], projectId: string) {
    if (this.state.projectRun || this.needsKey()) return;
    const year = this.state.year;
    this.set({ projectRun: { kind, projectId } });
    try {
      const record = await request<unknown>("POST", `/api/ai/${kind}`, "AI 请求失败", { body: { projectId, year } });
      this.adoptRecord(sectionOf(kind), `${projectId}:${year}`, record);
      this.showToast(kind === "classify" ? "已生成归类建议" : "已生成项目分析", 2600);
    } catch (error) {
      this.showToast(messageOf(error, "AI 请求失败"));
    } finally {
      this.set({ projectRun: null });
    }
  }

  focusModules() {
    const config = this.state.config;
    if (!config) return [];
    return enabledModules(config).filter((m) => m.focusYears.includes(this.state.year));
  }

  setDirection = (kind: DirectionKind, text: string) => this.set({ [`${kind}Draft`]: text });

  async saveDirection(kind: DirectionKind): Promise<boolean> {
    const config = this.state.config;
    if (!config) return false;
    const draft = this.state[`${kind}Draft`];
    const base = copy(config);
    base.analysisDrafts = { ...base.analysisDrafts, [kind]: this.state[`${kind}Base`] };
    const edited = copy(config);
    edited.analysisDrafts = { ...edited.analysisDrafts, [kind]: draft };
    const ok = await this.saveConfig(edited, "分析方向草稿已保存", base);
    if (ok) this.set({ [`${kind}Base`]: draft });
    return ok;
  }

  async runAnnual(direction: string) {
    if (this.focusModules().length === 0) {
      this.showToast("请先设置当前年度的重点模块");
      return;
    }
    if (this.needsKey()) return;
    this.set({ annualRunning: true });
    try {
      const s = this.state;
      if (s.surface.kind === "direction" && s.annualDraft !== s.annualBase && !(await this.saveDirection("annual")))
        return;
      const record = await request<{ analysisKey?: unknown }>("POST", "/api/ai/annual-analysis", "年度重点分析失败", {
        body: { year: this.state.year, direction },
      });
      this.adoptRecord("annualAnalyses", record?.analysisKey, record);
      if (this.state.surface.kind === "direction") this.closeSurface();
      this.showToast(direction.trim() ? "已按指定方向完成分析" : "已完成年度重点分析", 2600);
    } catch (error) {
      this.showToast(messageOf(error, "年度重点分析失败"));
    } finally {
      this.set({ annualRunning: false });
    }
  }

  setReview(review: Partial<ReviewSelection>) {
    const current = this.state.review;
    const type = review.type ?? current.type;
    const index = review.type && review.type !== current.type ? switchPeriodType(current.type, type, current.index) : (review.index ?? current.index);
    this.set({ review: { type, year: review.year ?? current.year, index } });
  }

  async runReview(p: { periodType: string; periodKey: string; startAt: string; endAt: string }) {
    if (this.needsKey()) return;
    this.set({ reviewRunning: true });
    try {
      const direction = this.state.reviewDraft;
      if (direction !== this.state.reviewBase && !(await this.saveDirection("review"))) return;
      const record = await request<{ reviewKey?: unknown }>("POST", "/api/ai/period-review", "周期复盘失败", {
        body: { ...p, direction },
      });
      this.adoptRecord("periodReviews", record?.reviewKey, record);
      this.showToast("已生成周期复盘", 2600);
    } catch (error) {
      this.showToast(messageOf(error, "周期复盘失败"));
    } finally {
      this.set({ reviewRunning: false });
    }
  }

  syncedText(): string {
    const { sync, snapshot, status } = this.state;
    return sync === "synced" && snapshot ? formatDateTime(snapshot.syncedAt) : status;
  }
}
