import { useStore } from "../frame/context";
import { formatDateTime } from "../logic/dates";
import { period, periodStats, type PeriodType } from "../logic/period";
import { isStale, shownReview } from "../logic/results";
import { yearChoices } from "../logic/years";
import { Disclosure, TextList } from "./Disclosure";
import { Layer, SheetHeader } from "./Layer";

const TYPES: [PeriodType, string][] = [
  ["month", "月度"],
  ["quarter", "季度"],
  ["year", "年度"],
];

const REVIEW_LISTS: [string, string][] = [
  ["moduleResults", "模块完成"],
  ["focusAlignment", "重点匹配"],
  ["deviations", "偏离与结构"],
  ["nextDirections", "下周期方向"],
  ["missingInformation", "待补充信息"],
];

const list = (value: unknown) => (Array.isArray(value) ? (value as string[]) : []);

// The period's counts: closed, created, ticked, and the share in the year's
// focus.
function StatCards({ stats }: { stats: ReturnType<typeof periodStats> }) {
  return (
    <div className="stat-cards">
      <div className="stat-card" title="完成项目以该周期内关闭的项目为准">
        <span>完成项目</span>
        <b>{stats.completedCount}</b>
        <small>本周期内关闭</small>
      </div>
      <div className="stat-card">
        <span>新建项目</span>
        <b>{stats.createdCount}</b>
        <small>本周期内创建</small>
      </div>
      <div className="stat-card">
        <span>完成子项目</span>
        <b>{stats.completedTaskCount}</b>
        <small>本周期内勾选</small>
      </div>
      <div className="stat-card">
        <span>重点匹配</span>
        <b>{stats.focusAlignmentRate === null ? "—" : `${stats.focusAlignmentRate}%`}</b>
        <small>{stats.focusCompletedCount} 个完成项目归属年度重点</small>
      </div>
    </div>
  );
}

// How the period's completions spread over the modules, and the projects
// closed in it.
function ModuleDistribution({
  stats,
  completed,
  onOpen,
}: {
  stats: ReturnType<typeof periodStats>;
  completed: { id: string; title: string }[];
  onOpen(projectId: string): void;
}) {
  return (
    <section className="distribution">
      <header>
        <p className="eyebrow">MODULE RESULTS</p>
        <h3>模块完成分布</h3>
        {stats.unclassifiedCount > 0 && <small>{stats.unclassifiedCount} 个待归类</small>}
      </header>
      {stats.moduleCounts.map((entry) => {
        const share = stats.completedCount ? Math.max(entry.count > 0 ? 6 : 0, (entry.count / stats.completedCount) * 100) : 0;
        return (
          <div key={entry.moduleId ?? "unclassified"} className="bar-row">
            <span>{entry.moduleName}</span>
            <span className="bar">
              <span style={{ width: `${share}%` }} />
            </span>
            <b>{entry.count}</b>
          </div>
        );
      })}
      <h3>本周期完成项目</h3>
      {completed.length === 0 ? (
        <p className="muted">该周期还没有关闭项目。</p>
      ) : (
        <div className="project-buttons">
          {completed.map((project) => (
            <button key={project.id} type="button" onClick={() => onOpen(project.id)}>
              {project.title}
            </button>
          ))}
        </div>
      )}
    </section>
  );
}

export function PeriodReview() {
  const [{ snapshot, config, review, results, reviewDraft, reviewRunning }, store] = useStore();
  if (!snapshot || !config) return null;
  const p = period(review.type, review.year, review.index);
  const stats = periodStats(snapshot, config, p);
  const shown = shownReview(results, p.periodType, p.periodKey);
  const completed = stats.completedProjectIds
    .map((id) => snapshot.projects.find((project) => project.id === id))
    .filter((project) => project !== undefined);

  return (
    <Layer label="周期复盘" variant="panel" className="review" onBackdrop={() => void store.closeReview()}>
      <SheetHeader eyebrow="PERIOD REVIEW" title="周期复盘" closeLabel="关闭周期复盘" onClose={() => void store.closeReview()} />
      <div className="toolbar">
        <div className="segmented">
          {TYPES.map(([type, label]) => (
            <button key={type} type="button" aria-pressed={review.type === type} onClick={() => store.setReview({ type })}>
              {label}
            </button>
          ))}
        </div>
        <select aria-label="年份" value={review.year} onChange={(e) => store.setReview({ year: Number(e.target.value) })}>
          {yearChoices().map((y) => (
            <option key={y} value={y}>
              {y} 年
            </option>
          ))}
        </select>
        {review.type === "month" && (
          <label>
            月份
            <select value={p.index} onChange={(e) => store.setReview({ index: Number(e.target.value) })}>
              {Array.from({ length: 12 }, (_, i) => (
                <option key={i} value={i + 1}>
                  {i + 1} 月
                </option>
              ))}
            </select>
          </label>
        )}
        {review.type === "quarter" && (
          <label>
            季度
            <select value={p.index} onChange={(e) => store.setReview({ index: Number(e.target.value) })}>
              {[1, 2, 3, 4].map((q) => (
                <option key={q} value={q}>
                  第 {q} 季度
                </option>
              ))}
            </select>
          </label>
        )}
        <strong className="period-label">{p.label}</strong>
      </div>

      <StatCards stats={stats} />

      <ModuleDistribution stats={stats} completed={completed} onOpen={(id) => void store.openDrawer(id)} />

      <section className="ai-review" data-testid="ai-review">
        <p className="eyebrow">AI REVIEW</p>
        <h3>AI 复盘</h3>
        {shown ? (
          <>
            <p className="meta">{formatDateTime(shown[1].createdAt)}</p>
            {isStale(results, "periodReviews", shown[0]) && <p className="stale">当前统计已变化 · 复盘待更新</p>}
            <p className="prose">{String(shown[1].summary)}</p>
            {REVIEW_LISTS.map(([member, title]) => {
              const items = list(shown[1][member]);
              return items.length ? (
                <Disclosure key={member} title={title} count={items.length}>
                  <TextList items={items} />
                </Disclosure>
              ) : null;
            })}
          </>
        ) : (
          <p className="muted">暂无复盘结果</p>
        )}
        <label className="field">
          可选：调整本次分析方向
          <textarea
            maxLength={1200}
            placeholder="例如：办公环境投入是否过多？"
            disabled={reviewRunning}
            value={reviewDraft}
            onChange={(e) => store.setDirection("review", e.target.value)}
          />
        </label>
        <button
          type="button"
          className="primary"
          disabled={reviewRunning}
          onClick={() =>
            void store.runReview({ periodType: p.periodType, periodKey: p.periodKey, startAt: p.startAt, endAt: p.endAt })
          }
        >
          {reviewRunning ? "分析中…" : shown ? "重新分析" : "生成 AI 复盘"}
        </button>
      </section>
    </Layer>
  );
}
