// The page's store as the views use it: the state and everything that
// changes it, built up from the data side, the guard for unsaved edits, the
// edits and the AI runs. This layer ties it to the document: the motion and
// material, the polls, the close handshake with the native side, Escape and
// the `panel` query key. Views read the state and call the methods; they
// hold no data of their own beyond what is being typed.
import { initialYear } from "../logic/years";
import type { CloseRequest } from "./guard";
import { DIRTY_ORDER } from "./names";
import { RunningStore } from "./runs";

export type { State } from "./state";

declare global {
  interface Window {
    __quorvanManagementClose?: (request: CloseRequest) => void;
  }
}

const STATUS_CHECKING = "正在检查更新";

export class Management extends RunningStore {
  start() {
    const root = document.documentElement;
    document.title = "Nimbrett待办 · 管理中心";
    if (this.native) {
      root.dataset.feskNative = this.native;
      root.style.colorScheme = "dark";
    }

    this.appearance.watchMotion();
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

    if (this.native) this.appearance.syncSurface();
  }

  private readAll() {
    void this.syncSnapshot();
    void this.readConfig();
    void this.readAi().catch(() => undefined);
    void this.readResults();
  }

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

  protected handlePanel() {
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
}
