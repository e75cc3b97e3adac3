import { useStore } from "../frame/context";
import { formatDate, formatDateTime } from "../logic/dates";
import { enabledModules } from "../logic/types";
import { Disclosure } from "./Disclosure";
import { Layer, SheetHeader } from "./Layer";
import { ProjectAiCards } from "./ProjectAiCards";

export function ProjectDrawer({ projectId }: { projectId: string }) {
  const [{ snapshot, config }, store] = useStore();
  const project = snapshot?.projects.find((p) => p.id === projectId);
  const close = () => store.closeSurface();
  if (!project || !config) return null;
  const modules = enabledModules(config);
  const assigned = config.assignments[project.id] ?? "";
  const current = modules.some((m) => m.id === assigned) ? assigned : "";
  const done = project.tasks.filter((t) => t.completedAt).length;

  return (
    <Layer label={project.title} variant="drawer" onBackdrop={close}>
      <SheetHeader eyebrow="PROJECT DETAIL" title={project.title} closeLabel="关闭项目详情" onClose={close} />
      <div className="drawer-body" key={project.id}>
        <p className="meta">
          <span className="tag">{project.closedAt ? "已关闭" : "进行中"}</span>
          <span>更新于 {formatDateTime(project.updatedAt)}</span>
        </p>
        <dl className="dates">
          <dt>启动日期</dt>
          <dd>{formatDate(project.startDate)}</dd>
          <dt>截止日期</dt>
          <dd>{formatDate(project.dueDate)}</dd>
        </dl>
        <label className="field" title="仅调整模块归属">
          模块归属
          <select
            value={current}
            disabled={!!project.closedAt}
            onChange={(e) => void store.setAssignment(project.id, e.target.value)}
          >
            <option value="">待归类</option>
            {modules.map((m) => (
              <option key={m.id} value={m.id}>
                {m.name || "未命名模块"}
              </option>
            ))}
          </select>
        </label>
        <ProjectAiCards project={project} />
        <section className="tasks">
          <h3>
            子项目
            <small>
              {done} / {project.tasks.length} 已完成
            </small>
          </h3>
          {project.tasks.length === 0 ? (
            <p className="muted">该项目还没有子项目</p>
          ) : (
            <ul>
              {project.tasks.map((t) => (
                <li key={t.id} className={t.completedAt ? "done" : ""}>
                  <span className="check">{t.completedAt ? "✓" : ""}</span>
                  <span>{t.content || "未命名子项目"}</span>
                  {(t.description || t.notes) && (
                    <Disclosure title="说明与备注">
                      <p className="label">说明</p>
                      <p className="prose">{t.description}</p>
                      <p className="label">备注</p>
                      <p className="prose">{t.notes}</p>
                    </Disclosure>
                  )}
                </li>
              ))}
            </ul>
          )}
        </section>
        <footer className="muted">项目内容为只读；如需修改，请回到Nimbrett待办。</footer>
      </div>
    </Layer>
  );
}
