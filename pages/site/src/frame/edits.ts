// The surfaces and the edits made on them: module and year settings, the
// page title, the module order, project assignments and the AI settings.
import { reorderEnabled } from "../logic/operations";
import { currentIndex, type PeriodType } from "../logic/period";
import { copy, type AiSettings, type Config } from "../logic/types";
import { AiSettingsSaves } from "./aiSettings";
import { GuardedStore } from "./guard";
import { aiDraftReset } from "./state";

export abstract class EditingStore extends GuardedStore {
  private readonly aiSaves = new AiSettingsSaves({
    state: () => this.state,
    set: (patch) => this.set(patch),
    adoptConfig: (config) => this.adoptConfig(config),
    readConfig: () => this.readConfig(),
    readAi: () => this.readAi(),
    outdateConfigReads: () => this.configReads.outdate(),
    showToast: (text, clearAfter) => this.showToast(text, clearAfter),
    closeSurface: () => this.closeSurface(),
  });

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

  openAiSettings = () => {
    const ai = this.state.ai;
    if (!ai) return Promise.resolve(false);
    return this.openSurface({ kind: "ai-settings" }, () => aiDraftReset(ai.settings));
  };
  closeAi = () => this.closeThrough("ai");
  setAiDraft = (aiDraft: AiSettings) => this.set({ aiDraft });
  setAiKey = (aiKey: string) => this.set({ aiKey });
  discardAiConflict = () => this.guard(["ai"], () => this.set(aiDraftReset(this.state.config?.ai ?? null)));

  saveAi(test: boolean): Promise<boolean> {
    return this.aiSaves.save(test);
  }

  removeKey() {
    return this.aiSaves.removeKey();
  }
}
