// The guard for unsaved edits: before a surface switch or a window close,
// each kind holding edits is saved, discarded or kept as the user answers;
// and the native close handshake that runs through it.
import { ApiError, messageOf, request } from "../api";
import type { DirectionKind } from "../logic/types";
import { StoreCore } from "./core";
import { DIRTY_ORDER, type DirtyKind, type PromptChoice, type Surface } from "./names";
import { busy, discarded, isDirty, type State } from "./state";

export interface CloseRequest {
  windowLabel: string;
  requestId: string;
  [member: string]: unknown;
}

const SWITCH_KINDS: DirtyKind[] = ["settings", "ai", "review", "annual"];

export abstract class GuardedStore extends StoreCore {
  private guarding = false;
  private promptAnswer: ((choice: PromptChoice) => void) | null = null;
  private closing = new Set<string>();

  abstract saveSettings(): Promise<boolean>;
  abstract saveTitle(): Promise<boolean>;
  abstract saveAi(test: boolean): Promise<boolean>;
  abstract saveDirection(kind: DirectionKind): Promise<boolean>;

  busy(): boolean {
    return busy(this.state);
  }

  isDirty(kind: DirtyKind): boolean {
    return isDirty(this.state, kind);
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
          this.set(discarded(this.state, kind));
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

  protected async handleClose(closeRequest: CloseRequest) {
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

  protected closeThrough(kind: DirtyKind) {
    return this.guard([kind], () => this.closeSurface());
  }
}
