// The AI runs: classifying and analysing a project, the annual focus
// analysis and the period review, each with its analysis direction.
import { messageOf, request } from "../api";
import { withRecord, type Section } from "../logic/results";
import type { DirectionKind } from "../logic/types";
import { EditingStore } from "./edits";
import type { ReviewSelection } from "./names";
import { focusModules, reviewAfter, syncedText, withDirection, type ProjectRun } from "./state";

const NOT_CONFIGURED = "请先配置当前模型的 API Key";

const sectionOf = (kind: ProjectRun["kind"]): Section => (kind === "classify" ? "classifications" : "analyses");

export abstract class RunningStore extends EditingStore {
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
    return focusModules(this.state);
  }

  setDirection = (kind: DirectionKind, text: string) => this.set({ [`${kind}Draft`]: text });

  async saveDirection(kind: DirectionKind): Promise<boolean> {
    const config = this.state.config;
    if (!config) return false;
    const draft = this.state[`${kind}Draft`];
    const base = withDirection(config, kind, this.state[`${kind}Base`]);
    const ok = await this.saveConfig(withDirection(config, kind, draft), "分析方向草稿已保存", base);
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
    this.set({ review: reviewAfter(this.state.review, review) });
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
    return syncedText(this.state);
  }
}
