import { useStore } from "../frame/context";
import { Layer, SheetHeader } from "./Layer";

export function AiSettings() {
  const [{ ai, aiDraft: draft, aiKey, aiSaving: saving, aiConflict }, store] = useStore();
  if (!ai || !draft) return null;
  // A stored key belongs to the saved provider; another provider in the
  // draft has none until one is typed.
  const keyKnown = ai.configured && draft.providerId === ai.settings.providerId;

  return (
    <Layer label="AI 模型设置" className="ai-settings" onBackdrop={() => void store.closeAi()}>
      <SheetHeader eyebrow="AI CONNECTION" title="AI 模型设置" closeLabel="关闭 AI 设置" onClose={() => void store.closeAi()} />
      {aiConflict && (
        <div className="conflict" role="alert">
          <span>其他窗口已更改 AI 设置，当前草稿仍保留。</span>
          <button type="button" onClick={() => void store.discardAiConflict()}>
            放弃草稿并载入最新设置
          </button>
        </div>
      )}
      <fieldset disabled={saving}>
        <label className="field">
          服务商
          <select
            title="不同服务商需分别配置密钥"
            value={draft.providerId}
            onChange={(e) => {
              const provider = ai.providers.find((p) => p.id === e.target.value);
              if (provider)
                store.setAiDraft({ providerId: provider.id, model: provider.defaultModel, baseUrl: provider.defaultBaseUrl });
            }}
          >
            {ai.providers.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          模型名称
          <input placeholder="模型 ID" value={draft.model} onChange={(e) => store.setAiDraft({ ...draft, model: e.target.value })} />
        </label>
        <label className="field">
          API 地址
          <input value={draft.baseUrl} onChange={(e) => store.setAiDraft({ ...draft, baseUrl: e.target.value })} />
        </label>
        <label className="field">
          API Key
          <input
            type="password"
            autoComplete="off"
            placeholder={keyKnown ? "已安全保存；留空表示不更改" : "输入后将保存到系统钥匙串"}
            value={aiKey}
            onChange={(e) => store.setAiKey(e.target.value)}
          />
        </label>
      </fieldset>
      <p className="muted">{keyKnown ? "已配置密钥" : "尚未配置密钥"}</p>
      <footer className="actions">
        <button type="button" className="danger" disabled={!keyKnown || saving} onClick={() => void store.removeKey()}>
          移除密钥
        </button>
        <span className="spacer" />
        <button type="button" onClick={() => void store.closeAi()}>
          取消
        </button>
        <button type="button" disabled={saving} onClick={() => void store.saveAi(true)}>
          {saving ? "连接中" : "保存并测试"}
        </button>
        <button type="button" className="primary" disabled={saving} onClick={() => void store.saveAi(false)}>
          保存设置
        </button>
      </footer>
    </Layer>
  );
}
