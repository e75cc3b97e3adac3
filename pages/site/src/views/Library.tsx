import { useState } from "react";
import { useStore } from "../frame/context";
import { enabledModules, type Project } from "../logic/types";
import { Layer, SheetHeader } from "./Layer";

type Filter = "all" | "open" | "closed";
const FILTERS: [Filter, string][] = [
  ["all", "全部"],
  ["open", "进行中"],
  ["closed", "已关闭"],
];

export function dateRange(p: Project): string {
  if (!p.startDate && !p.dueDate) return "未设置";
  return `${p.startDate || "未设置"} — ${p.dueDate || "未设置"}`;
}

export function matches(p: Project, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  return p.title.toLowerCase().includes(needle) || p.tasks.some((t) => t.content.toLowerCase().includes(needle));
}

export function Library() {
  const [{ snapshot, config }, store] = useStore();
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<Filter>("all");
  const modules = new Map(config ? enabledModules(config).map((m) => [m.id, m]) : []);
  const rows = (snapshot?.projects ?? []).filter(
    (p) => matches(p, search) && (filter === "all" || (filter === "open") === !p.closedAt),
  );

  return (
    <Layer label="全部项目" variant="panel" onBackdrop={store.closeSurface.bind(store)}>
      <SheetHeader eyebrow="PROJECT LIBRARY" title="全部项目" closeLabel="关闭项目库" onClose={() => store.closeSurface()} />
      <div className="toolbar">
        <input
          type="search"
          aria-label="搜索项目或子项目"
          placeholder="搜索项目或子项目"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          data-autofocus
        />
        <div className="segmented">
          {FILTERS.map(([value, label]) => (
            <button key={value} type="button" aria-pressed={filter === value} onClick={() => setFilter(value)}>
              {label}
            </button>
          ))}
        </div>
      </div>
      {rows.length === 0 ? (
        <p className="empty">没有符合当前条件的项目</p>
      ) : (
        <table className="library">
          <thead>
            <tr>
              <th>项目</th>
              <th>模块</th>
              <th>周期</th>
              <th>状态</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((p) => (
              <tr key={p.id} tabIndex={0} onClick={() => void store.openDrawer(p.id)} onKeyDown={(e) => e.key === "Enter" && void store.openDrawer(p.id)}>
                <td>
                  <strong>{p.title}</strong>
                  <small>{p.tasks.length} 个子项目</small>
                </td>
                <td>{modules.get(config?.assignments[p.id] ?? "")?.name ?? "待归类"}</td>
                <td>{dateRange(p)}</td>
                <td>{p.closedAt ? "已关闭" : "进行中"}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Layer>
  );
}
