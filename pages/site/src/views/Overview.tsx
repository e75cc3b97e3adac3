import { Fragment, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useStore } from "../frame/context";
import { period, periodStats } from "../logic/period";
import { copy, enabledModules, type Config, type Module, type Project } from "../logic/types";
import { yearChoices } from "../logic/years";
import { AnnualFocusRail } from "./AnnualFocus";

export function pendingProjects(projects: Project[], config: Config): Project[] {
  const enabled = new Set(enabledModules(config).map((m) => m.id));
  return projects.filter((p) => !p.closedAt && !enabled.has(config.assignments[p.id]));
}

export function TopBar() {
  const [state, store] = useStore();
  const { config, snapshot, ai, sync, status, surface } = state;
  const pending = config && snapshot ? pendingProjects(snapshot.projects, config) : [];
  const provider = ai?.providers.find((p) => p.id === ai.settings.providerId);
  const syncLabel = sync === "synced" ? "已同步Nimbrett待办" : sync === "offline" ? "已断开" : "连接中";

  return (
    <header className="top-bar">
      <button type="button" className="brand" data-brand onClick={() => void store.openOverview()}>
        <small>Nimbrett待办</small>
        <strong>管理中心</strong>
      </button>
      <nav className="nav">
        <button type="button" aria-current={surface.kind === "overview"} onClick={() => void store.openOverview()}>
          全景
        </button>
        <button type="button" aria-current={surface.kind === "library"} onClick={() => void store.openLibrary()}>
          项目库
        </button>
        <button type="button" aria-current={surface.kind === "review"} onClick={() => void store.openReview()}>
          周期复盘
        </button>
      </nav>
      <div className="chips">
        {pending.length > 0 && (
          <div className="pending">
            <button type="button" className="chip alert" aria-expanded={surface.kind === "pending"} onClick={store.togglePending}>
              {pending.length}个项目待归类
            </button>
            {surface.kind === "pending" && (
              <div className="menu" role="menu" aria-label="待归类项目">
                <p className="menu-title">待归类项目</p>
                {pending.map((p) => (
                  <div key={p.id} className="menu-row">
                    <span>{p.title}</span>
                    <button type="button" onClick={() => void store.openDrawer(p.id)}>
                      查看
                    </button>
                  </div>
                ))}
              </div>
            )}
          </div>
        )}
        {ai && (
          <button
            type="button"
            className="chip"
            data-testid="ai-chip"
            title={ai.configured ? "点击切换 AI 模型" : "点击配置 AI 模型"}
            onClick={() => void store.openAiSettings()}
          >
            {ai.configured ? `${provider?.name ?? ai.settings.providerId} · ${ai.settings.model}` : "AI 待配置"}
          </button>
        )}
        <button
          type="button"
          className={`chip sync-${sync}`}
          data-testid="sync-chip"
          title={status}
          onClick={() => void store.syncSnapshot("正在检查更新")}
        >
          <span className="dot" />
          {syncLabel}
          <small>{store.syncedText()}</small>
        </button>
      </div>
    </header>
  );
}

function Title() {
  const [{ config, titleEditing, titleText }, store] = useStore();
  const skipBlur = useRef(false);
  if (!config) return <h1>工作模块</h1>;
  if (!titleEditing)
    return (
      <h1
        tabIndex={0}
        title="双击编辑标题"
        onDoubleClick={store.startTitleEdit}
        onKeyDown={(e) => e.key === "Enter" && store.startTitleEdit()}
      >
        {config.workspaceTitle || "工作模块"}
      </h1>
    );
  return (
    <input
      className="title-input"
      aria-label="页面标题"
      autoFocus
      maxLength={30}
      value={titleText}
      onChange={(e) => store.setTitleText(e.target.value)}
      onKeyDown={(e) => {
        if (e.nativeEvent.isComposing) return;
        if (e.key === "Enter") e.currentTarget.blur();
        if (e.key === "Escape") {
          e.preventDefault();
          skipBlur.current = true;
          void store.cancelTitleEdit().then(() => (skipBlur.current = false));
        }
      }}
      onBlur={() => {
        if (!skipBlur.current) void store.saveTitle();
      }}
    />
  );
}

interface Drag {
  id: string;
  pointerY: number;
  offsetY: number;
  rect: DOMRect;
  // The other cards, in their order: only the dragged card moves among them.
  others: string[];
  start: string[];
  order: string[];
  base: Config;
}

// A module card's face: its place, counts and focus tag, the drag handle,
// and the buttons of its open projects.
function ModuleCardBody(props: {
  module: Module;
  position: number;
  open: Project[];
  done: number;
  year: number;
  onGrab: (e: React.PointerEvent<HTMLElement>) => void;
  onOpen: (projectId: string) => void;
}) {
  const { module, position, open, done, year } = props;
  return (
    <>
      <header>
        <span className="position">{String(position + 1).padStart(2, "0")}</span>
        <span className="stat">
          当前项目 <b>{open.length}</b>
        </span>
        <span className="stat">
          本月已完成 <b>{done}</b>
        </span>
        {module.focusYears.includes(year) && <span className="tag">{year} 重点</span>}
        <span className="handle" title="按住拖动调整顺序" onPointerDown={props.onGrab}>
          ⋮⋮
        </span>
      </header>
      <h3>{module.name}</h3>
      <p className="muted">{module.description || "暂未填写模块说明"}</p>
      {open.length ? (
        <div className="project-buttons">
          {open.map((p) => (
            <button key={p.id} type="button" onClick={() => props.onOpen(p.id)}>
              {p.title}
            </button>
          ))}
        </div>
      ) : (
        <p className="muted">暂无归属项目</p>
      )}
    </>
  );
}

// The dragged card goes before the first other card whose middle lies below
// the pointer. The middles are taken from the layout, not from the sliding
// boxes: a box caught mid-slide would send the card back and forth.
function orderAt(list: HTMLElement | null, cards: Map<string, HTMLElement>, d: Drag, y: number): string[] {
  const top = list ? list.getBoundingClientRect().top + list.clientTop : 0;
  const at = d.others.findIndex((id) => {
    const card = cards.get(id);
    return card !== undefined && top + card.offsetTop + card.offsetHeight / 2 > y;
  });
  const next = [...d.others];
  next.splice(at === -1 ? next.length : at, 0, d.id);
  return next;
}

// The cards that made room for the dragged one slide to their new places.
// Places are layout positions: offsetTop leaves out the transform of a slide
// still running.
function useRoomMadeSlides(cards: Map<string, HTMLElement>, drag: Drag | null, reduceMotion: boolean) {
  const tops = useRef(new Map<string, number>());
  useLayoutEffect(() => {
    for (const [id, element] of cards) {
      const top = element.offsetTop;
      const before = tops.current.get(id);
      tops.current.set(id, top);
      if (!drag || reduceMotion || id === drag.id || before === undefined || before === top) continue;
      element.animate([{ transform: `translateY(${before - top}px)` }, { transform: "none" }], {
        duration: 190,
        easing: "cubic-bezier(.16,1,.3,1)",
      });
    }
  });
}

function ModuleCards({ config }: { config: Config }) {
  const [{ snapshot, year, reduceMotion }, store] = useStore();
  const [drag, setDrag] = useState<Drag | null>(null);
  // The order of a drop until its save answers, so the cards stay where they
  // were dropped instead of jumping back while the request is out.
  const [dropped, setDropped] = useState<string[] | null>(null);
  // The drag as the pointer left it, ahead of the last render: a fast drop
  // can come before the render of the last move.
  const current = useRef<Drag | null>(null);
  const stop = useRef<(() => void) | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const cards = useRef(new Map<string, HTMLElement>());
  const enabled = enabledModules(config);
  const order = drag?.order ?? dropped ?? enabled.map((m) => m.id);
  const slot = new Map(order.map((id, index) => [id, index]));
  const projects = snapshot?.projects ?? [];
  const month = useMemo(() => {
    const now = new Date();
    return snapshot ? periodStats(snapshot, config, period("month", now.getFullYear(), now.getMonth() + 1)) : null;
  }, [snapshot, config]);

  useRoomMadeSlides(cards.current, drag, reduceMotion);
  useEffect(() => () => stop.current?.(), []);

  const update = (next: Drag | null) => {
    current.current = next;
    setDrag(next);
  };

  const begin = (e: React.PointerEvent<HTMLElement>, id: string) => {
    if (e.button !== 0 || current.current || dropped) return;
    // No text selection or native drag may start from the press.
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    const pointerId = e.pointerId;
    const rect = cards.current.get(id)!.getBoundingClientRect();
    const start = enabled.map((m) => m.id);
    update({
      id,
      pointerY: e.clientY,
      offsetY: e.clientY - rect.top,
      rect,
      others: start.filter((other) => other !== id),
      start,
      order: start,
      base: copy(config),
    });

    // The pointer is followed on the window: the events arrive wherever the
    // pointer is, whichever element holds the capture.
    const follow = (event: PointerEvent) => {
      const d = current.current;
      if (!d || event.pointerId !== pointerId) return null;
      return { ...d, pointerY: event.clientY, order: orderAt(list.current, cards.current, d, event.clientY) };
    };
    const onMove = (event: PointerEvent) => {
      const next = follow(event);
      if (next) update(next);
    };
    const onUp = (event: PointerEvent) => {
      const next = follow(event);
      if (!next) return;
      end();
      if (JSON.stringify(next.order) !== JSON.stringify(next.start)) {
        setDropped(next.order);
        void store.saveModuleOrder(next.base, next.order).finally(() => setDropped(null));
      }
    };
    const onCancel = (event: PointerEvent) => {
      if (event.pointerId === pointerId) end();
    };
    const end = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
      stop.current = null;
      update(null);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    stop.current = end;
  };

  // The cards keep their document order during a drag and take their places
  // through the flex order: a moved node would lose the pointer capture.
  return (
    <div className="module-list" ref={list}>
      {enabled.map((module) => {
        const position = slot.get(module.id) ?? order.length;
        const open = projects.filter((p) => !p.closedAt && config.assignments[p.id] === module.id);
        const done = month?.moduleCounts.find((c) => c.moduleId === module.id)?.count ?? 0;
        const dragging = drag?.id === module.id;
        return (
          <Fragment key={module.id}>
            {dragging && <div className="module-placeholder" style={{ height: drag.rect.height, order: position }} />}
            <article
              ref={(el) => {
                if (el) cards.current.set(module.id, el);
                else cards.current.delete(module.id);
              }}
              className={`module-card ${dragging ? "dragging" : ""}`}
              data-module-id={module.id}
              style={
                dragging
                  ? { position: "fixed", top: drag.pointerY - drag.offsetY, left: drag.rect.left, width: drag.rect.width }
                  : { order: position }
              }
            >
              <ModuleCardBody
                module={module}
                position={position}
                open={open}
                done={done}
                year={year}
                onGrab={(e) => begin(e, module.id)}
                onOpen={(projectId) => void store.openDrawer(projectId)}
              />
            </article>
          </Fragment>
        );
      })}
    </div>
  );
}

export function Overview() {
  const [state, store] = useStore();
  const { config, year, sync, status, results } = state;
  return (
    <main className="overview">
      <section className="heading">
        <div>
          <p className="eyebrow">WORKSPACE OVERVIEW</p>
          <Title />
        </div>
        <div className="heading-actions">
          <label>
            年度
            <select value={year} onChange={(e) => store.setYear(Number(e.target.value))}>
              {yearChoices().map((y) => (
                <option key={y} value={y}>
                  {y}
                </option>
              ))}
            </select>
          </label>
          <button type="button" onClick={() => void store.openSettings()} disabled={!config}>
            管理模块
          </button>
        </div>
      </section>
      {results.formatIssueCount > 0 && <p className="note">部分历史分析格式不完整，可重新生成；原记录仍保留。</p>}
      {sync === "offline" && (
        <div className="banner" role="alert">
          <strong>暂时无法同步</strong>
          <span>{status}。页面会自动重试，已加载的内容保持可查看。</span>
          <button type="button" onClick={() => void store.syncSnapshot("正在检查更新")}>
            立即重试
          </button>
        </div>
      )}
      {config && (
        <div className="overview-grid">
          <ModuleCards config={config} />
          <AnnualFocusRail />
        </div>
      )}
    </main>
  );
}
