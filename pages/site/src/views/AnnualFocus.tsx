import { useStore } from "../frame/context";
import { formatDateTime } from "../logic/dates";
import { isStale, shownAnnualAnalysis } from "../logic/results";
import { Disclosure, TextList } from "./Disclosure";
import { Layer, SheetHeader } from "./Layer";

const ANNUAL_LISTS: [string, string][] = [
  ["goalProgress", "目标支撑"],
  ["projectAlignment", "项目关联"],
  ["gaps", "当前缺口"],
  ["risks", "风险与阻塞"],
  ["adjustments", "调整方向"],
  ["nextActions", "下一步行动"],
];

const list = (value: unknown) => (Array.isArray(value) ? (value as string[]) : []);

export function AnnualFocusRail() {
  const [{ year, results, annualRunning }, store] = useStore();
  const focus = store.focusModules();
  const shown = shownAnnualAnalysis(results, year, focus.map((m) => m.id));
  const disabled = annualRunning || focus.length === 0;

  return (
    <aside id="annual-focus" className="rail">
      <header>
        <p className="eyebrow">{year} FOCUS</p>
        <h2>年度重点</h2>
        <button type="button" onClick={() => void store.openSettings()}>
          设置
        </button>
      </header>
      <div className="rail-list" data-rail-list tabIndex={-1}>
        {focus.length === 0 ? (
          <div className="empty">
            <p>还没有设置年度重点</p>
            <button type="button" onClick={() => void store.openSettings()}>
              现在设置
            </button>
          </div>
        ) : (
          focus.map((m) => (
            <div key={m.id} className="focus-item">
              <strong>{m.name}</strong>
              <p className="prose">{m.goals[String(year)] || "已设为重点，尚未填写年度目标。"}</p>
            </div>
          ))
        )}
        <section className="annual-analysis" data-testid="annual-analysis">
          <h3>AI 年度分析</h3>
          {shown ? (
            <>
              <p className="meta">
                {shown[1].directed === true ? "定向分析" : "默认分析"} · {formatDateTime(shown[1].createdAt)}
              </p>
              {isStale(results, "annualAnalyses", shown[0]) && <p className="stale">依据的内容已变化 · 待重新分析</p>}
              <p className="prose">{String(shown[1].summary)}</p>
              {ANNUAL_LISTS.map(([member, title]) => {
                const items = list(shown[1][member]);
                return items.length ? (
                  <Disclosure key={member} title={title} count={items.length}>
                    <TextList items={items} />
                  </Disclosure>
                ) : null;
              })}
            </>
          ) : (
            <p className="muted">暂无分析结果</p>
          )}
        </section>
      </div>
      <footer className="actions">
        <button type="button" disabled={disabled} onClick={() => void store.openDirection()}>
          调整分析方向
        </button>
        <button type="button" className="primary" disabled={disabled} onClick={() => void store.runAnnual("")}>
          {annualRunning ? "分析中…" : shown ? "重新分析" : "AI 分析年度重点"}
        </button>
      </footer>
    </aside>
  );
}

export function DirectionDialog() {
  const [{ annualDraft, annualRunning }, store] = useStore();
  return (
    <Layer label="调整分析方向" onBackdrop={() => void store.closeDirection()}>
      <SheetHeader
        eyebrow="ANALYSIS DIRECTION"
        title="调整分析方向"
        closeLabel="关闭分析方向设置"
        onClose={() => void store.closeDirection()}
      />
      <label className="field">
        分析方向
        <textarea
          data-autofocus
          maxLength={1200}
          placeholder="例如：目前项目能否支撑年度目标？"
          disabled={annualRunning}
          value={annualDraft}
          onChange={(e) => store.setDirection("annual", e.target.value)}
        />
      </label>
      <footer className="actions">
        <button type="button" onClick={() => void store.closeDirection()}>
          取消
        </button>
        <button type="button" className="primary" disabled={annualRunning} onClick={() => void store.runAnnual(annualDraft)}>
          {annualRunning ? "分析中…" : "提交并分析"}
        </button>
      </footer>
    </Layer>
  );
}
