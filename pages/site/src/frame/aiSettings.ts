// Saving the AI settings dialog: the settings, then the key typed with them,
// then an optional connection test; and removing a provider's stored key.
// A refused save adopts the current configuration and keeps the draft.
import { messageOf, request } from "../api";
import { copy, type AiState, type Config } from "../logic/types";
import { conflictOf } from "./reads";
import type { State } from "./state";

// What the saves need of the store.
export interface AiSettingsHost {
  state(): State;
  set(patch: Partial<State>): void;
  adoptConfig(config: Config): void;
  readConfig(): Promise<void>;
  readAi(): Promise<void>;
  outdateConfigReads(): void;
  showToast(text: string, clearAfter?: number): void;
  closeSurface(): void;
}

export class AiSettingsSaves {
  constructor(private readonly host: AiSettingsHost) {}

  async save(test: boolean): Promise<boolean> {
    const host = this.host;
    const { aiDraft: draft, aiBase, config, aiSaving } = host.state();
    if (!draft || aiSaving) return false;
    host.outdateConfigReads();
    host.set({ aiSaving: true });
    try {
      let saved: AiState;
      try {
        saved = await request<AiState>("PUT", "/api/ai/settings", "AI 设置保存失败", {
          body: { ...draft, baseRevision: config?.revision, previous: aiBase },
        });
      } catch (error) {
        const conflict = conflictOf(error);
        if (conflict) {
          host.set({ aiConflict: true });
          if (conflict.current) host.adoptConfig(conflict.current);
        }
        throw error;
      }
      // The draft takes the server's normalised form too, so a saved dialog
      // does not count as edited.
      host.set({ ai: saved, aiBase: copy(saved.settings), aiDraft: copy(saved.settings) });
      const key = host.state().aiKey;
      if (key.trim()) {
        await request("PUT", "/api/ai/credential", "API Key 保存失败", {
          body: { providerId: draft.providerId, apiKey: key },
        });
        host.set({ ai: { ...saved, configured: true }, aiKey: "" });
      }
      host.set({ aiConflict: false });
      await host.readConfig();
      if (test) {
        const answer = await request<{ message?: unknown }>("POST", "/api/ai/test", "连接测试失败");
        const name = saved.providers.find((p) => p.id === saved.settings.providerId)?.name ?? "AI";
        host.showToast(`${name}：${String(answer?.message ?? "")}`, 3000);
      } else {
        host.showToast("AI 设置已保存", 3000);
        if (host.state().surface.kind === "ai-settings") host.closeSurface();
      }
      return true;
    } catch (error) {
      host.showToast(messageOf(error, "AI 设置保存失败"));
      return false;
    } finally {
      host.set({ aiSaving: false });
    }
  }

  async removeKey() {
    const host = this.host;
    const { aiDraft: draft, aiSaving } = host.state();
    if (!draft || aiSaving) return;
    if (!window.confirm("移除当前服务商保存在系统钥匙串中的 API Key？")) return;
    host.set({ aiSaving: true });
    try {
      await request("DELETE", "/api/ai/credential", "移除失败", { query: { providerId: draft.providerId } });
      await host.readAi();
      await host.readConfig();
      host.showToast("已移除 API Key", 3000);
    } catch (error) {
      host.showToast(messageOf(error, "移除失败"));
    } finally {
      host.set({ aiSaving: false });
    }
  }
}
