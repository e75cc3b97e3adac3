import { useStore } from "../frame/context";
import { formatDateTime } from "../logic/dates";
import { isStale } from "../logic/results";
import { enabledModules, type Project } from "../logic/types";
import { TextList } from "./Disclosure";

const ANALYSIS_LISTS: [string, string][] = [
  ["processSuggestions", "流程建议"],
  ["goalAdjustments", "年度目标调整"],
  ["moduleImprovements", "对模块的提升"],
  ["risks", "风险与阻塞"],
  ["missingInformation", "待补充信息"],
  ["nextActions", "下一步行动"],
];

const list = (value: unknown) => (Array.isArray(value) ? (value as string[]) : []);

export function ProjectAiCards({ project }: { project: Project }) {
  const [{ ai, results, year, projectRun, config }, store] = useStore();
  const key = `${project.id}:${year}`;
  const classification = results.classifications[key];
  const analysis = results.analyses[key];
  const running = projectRun !== null;
  const provider = ai?.providers.find((p) => p.id === ai.settings.providerId);
  const modules = new Map(config ? enabledModules(config).map((m) => [m.id, m]) : []);

  const suggested = classification && typeof classification.moduleId === "string" ? modules.get(classification.moduleId) : undefined;
  const classificationStale = isStale(results, "classifications", key);
  const adoptDisabled = running || !suggested || classificationStale || !!project.closedAt;

  return (
    <section className="ai-cards">
      <header>
        <p className="eyebrow">AI PROJECT ASSISTANT</p>
        <h3>AI 项目助手</h3>
        <small>{ai ? `${provider?.name ?? ai.settings.providerId} · ${ai.settings.model}` : "待连接"}</small>
      </header>

      <article className="ai-card" data-testid="classification-card">
        <h4>项目归属建议</h4>
        {classification ? (
          <>
            <p className="meta">
              <span>信心度 {Math.round(Number(classification.confidence) * 100)}%</span>
              {classificationStale && <span className="stale">归属建议基于旧内容 · 待重新判断</span>}
            </p>
            <p className="suggestion">{suggested ? suggested.name || "未命名模块" : "暂无明确归属"}</p>
            <p className="prose">{String(classification.reason)}</p>
            <TextList items={list(classification.evidence)} />
            {classification.needsReview === true && <p className="warning">建议人工复核后再采用</p>}
            <div className="actions">
              <button type="button" disabled={running} onClick={() => void store.runProject("classify", project.id)}>
                重新判断
              </button>
              <button
                type="button"
                className="primary"
                disabled={adoptDisabled}
                onClick={() => suggested && void store.setAssignment(project.id, suggested.id)}
              >
                采用建议
              </button>
            </div>
          </>
        ) : (
          <>
            <p className="muted">暂无归属建议</p>
            <button type="button" disabled={running} onClick={() => void store.runProject("classify", project.id)}>
              {projectRun?.kind === "classify" ? "判断中…" : "AI 判断归属"}
            </button>
          </>
        )}
      </article>

      <article className="ai-card" data-testid="analysis-card">
        <h4>AI 项目分析</h4>
        {analysis ? (
          <>
            <p className="meta">
              <span>{formatDateTime(analysis.createdAt)}</span>
              {isStale(results, "analyses", key) && <span className="stale">依据的内容已变化 · 待重新分析</span>}
            </p>
            <p className="prose">{String(analysis.summary)}</p>
            {ANALYSIS_LISTS.map(([member, title]) =>
              list(analysis[member]).length ? (
                <div key={member}>
                  <p className="label">{title}</p>
                  <TextList items={list(analysis[member])} />
                </div>
              ) : null,
            )}
            <button type="button" disabled={running} onClick={() => void store.runProject("analyze", project.id)}>
              {projectRun?.kind === "analyze" ? "分析中…" : "重新分析"}
            </button>
          </>
        ) : (
          <>
            <p className="muted">暂无分析结果</p>
            <button type="button" disabled={running} onClick={() => void store.runProject("analyze", project.id)}>
              {projectRun?.kind === "analyze" ? "分析中…" : "生成项目分析"}
            </button>
          </>
        )}
      </article>
    </section>
  );
}
