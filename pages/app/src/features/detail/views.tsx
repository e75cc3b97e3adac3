// The content of a detail window by kind: a project, a note, an analysis
// and the search. Titles and bodies are always text.
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { KindIcon } from "../../shared/launcher/icons";
import { launcherApi } from "../../shared/launcher/launcherApi";
import { screenRectOf } from "../../shared/launcher/screenRect";
import type { ComponentRecord, TaskRecord, TextFormats } from "../../shared/records";
import { RichTextView } from "../../shared/rich-text/RichTextView";
import { ScreenshotAttachments } from "../../shared/screenshot-attachments/ScreenshotAttachments";
import { analysisHeading, analysisSections, analysisSummary, type AnalysisRecord } from "./analysis";
import { detailApi } from "./api";

type Act = (action: () => Promise<unknown>) => Promise<void>;

const anchorOf = (event: MouseEvent) => screenRectOf(event.currentTarget);

export function ProjectView(props: { component: ComponentRecord; tasks: TaskRecord[]; formats: TextFormats; act: Act }) {
  const { component, tasks, formats, act } = props;
  const completed = tasks.filter((task) => task.completedAt).length;
  const closed = Boolean(component.closedAt);
  return (
    <section className="vael-detail-project">
      <p className="vael-detail-meta">
        <span>{closed ? "已关闭" : "进行中"}</span>
        <span>{`${completed} / ${tasks.length} 已完成`}</span>
      </p>
      {(component.startDate || component.dueDate) && (
        <p className="vael-detail-dates">
          {`${component.startDate || "未设开始日期"} — ${component.dueDate || "未设截止日期"}`}
        </p>
      )}
      {tasks.length === 0 ? (
        <p className="vael-detail-empty">还没有子项目</p>
      ) : (
        <ul className="vael-detail-tasks">
          {tasks.map((task) => (
            <li key={task.id}>
              <button
                type="button"
                className={`vael-detail-task${task.completedAt ? " is-completed" : ""}`}
                onClick={(event) => {
                  const anchor = anchorOf(event);
                  void act(async () => detailApi.openTaskDetail(task.id, await anchor));
                }}
              >
                <span className="vael-detail-task-check" aria-hidden="true">
                  {task.completedAt ? "✓" : ""}
                </span>
                <span className="vael-detail-task-text">
                  <RichTextView document={formats[`${task.id}:content`]} text={task.content || "未命名子项目"} />
                </span>
                {(task.description || task.notes) && <small>说明与备注</small>}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="vael-detail-actions">
        <button
          type="button"
          onClick={(event) => {
            const anchor = anchorOf(event);
            void act(async () => launcherApi.detail("analyze", component.id, await anchor));
          }}
        >
          ✧ AI 分析项目
        </button>
        <button type="button" onClick={() => void act(() => detailApi.reopenProject(component.id))}>
          {closed ? "重新打开项目" : "显示桌面组件"}
        </button>
        <button type="button" onClick={() => void act(() => launcherApi.management("library"))}>
          完整管理
        </button>
      </div>
      <ScreenshotAttachments componentId={component.id} />
    </section>
  );
}

export function NoteView(props: { component: ComponentRecord; formats: TextFormats; act: Act }) {
  const { component, formats, act } = props;
  const body = formats[`${component.id}:body`];
  return (
    <section className="vael-detail-note">
      <div className="vael-detail-note-body">
        <RichTextView document={body} text={component.body || "这张笔记还没有内容。"} />
      </div>
      <div className="vael-detail-actions">
        <button type="button" onClick={() => void act(() => detailApi.openNote(component.id))}>
          打开桌面编辑
        </button>
      </div>
    </section>
  );
}

interface AnalysisViewProps {
  analysis: AnalysisRecord;
  componentTitle: string | undefined;
  canReanalyze: boolean;
  busy: boolean;
  onReanalyze(): void;
  act: Act;
}

export function AnalysisView({ analysis, componentTitle, canReanalyze, busy, onReanalyze, act }: AnalysisViewProps) {
  return (
    <section className="vael-detail-analysis">
      <p className="vael-detail-meta">{analysisHeading(analysis, componentTitle)}</p>
      <p className="vael-detail-summary">{analysisSummary(analysis)}</p>
      {analysisSections(analysis).map((section) => (
        <div key={section.heading} className="vael-detail-section">
          <h2>{section.heading}</h2>
          <ul>
            {section.entries.map((entry, index) => (
              <li key={index}>{entry}</li>
            ))}
          </ul>
        </div>
      ))}
      <div className="vael-detail-actions">
        {canReanalyze && (
          <button type="button" disabled={busy} onClick={onReanalyze}>
            重新分析
          </button>
        )}
        <button type="button" onClick={() => void act(() => detailApi.openManagement())}>
          在完整管理中查看与采纳建议
        </button>
      </div>
    </section>
  );
}

export function matchesQuery(item: ComponentRecord, query: string): boolean {
  const needle = query.toLocaleLowerCase();
  return `${item.title ?? ""} ${item.body ?? ""}`.toLocaleLowerCase().includes(needle);
}

export function SearchView(props: { items: ComponentRecord[]; act: Act; reload(): Promise<void> }) {
  const { items, act, reload } = props;
  const [query, setQuery] = useState("");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const matches = items.filter((item) => matchesQuery(item, query));
  return (
    <section className="vael-detail-search">
      <label className="vael-detail-search-field" title="包含已关闭项目与已归档笔记">
        <span aria-hidden="true">⌕</span>
        <input
          ref={input}
          type="search"
          value={query}
          placeholder="搜索项目或笔记"
          aria-label="搜索项目或笔记"
          onChange={(event) => setQuery(event.target.value)}
        />
      </label>
      <p className="vael-detail-count">{`共 ${matches.length} 项`}</p>
      <ul className="vael-detail-results">
        {matches.map((item) => (
          <li key={item.id}>
            <button
              type="button"
              onClick={(event) => {
                const anchor = anchorOf(event);
                void act(async () => launcherApi.detail(item.kind, item.id, await anchor));
              }}
            >
              <KindIcon kind={item.kind} width={18} height={18} />
              <span className="vael-detail-result-title">{item.title || "未命名"}</span>
              <small>{`${item.kind === "project" ? "项目" : "笔记"}${item.closedAt ? " · 已归档" : ""}`}</small>
            </button>
          </li>
        ))}
      </ul>
      <div className="vael-detail-actions">
        <button type="button" onClick={() => void act(async () => (await detailApi.createProject(), await reload()))}>
          新建项目
        </button>
        <button type="button" onClick={() => void act(async () => (await detailApi.createNote(), await reload()))}>
          新建笔记
        </button>
        <button type="button" onClick={() => void act(() => launcherApi.management("library"))}>
          完整管理
        </button>
      </div>
    </section>
  );
}
