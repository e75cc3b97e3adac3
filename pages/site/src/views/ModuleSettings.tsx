import { useStore } from "../frame/context";
import { settingsDirty } from "../logic/operations";
import { copy, type Config, type Module } from "../logic/types";
import { yearChoices } from "../logic/years";
import { Layer, SheetHeader } from "./Layer";

const MAX_MODULES = 12;

function renumber(config: Config): Config {
  config.modules.forEach((m, i) => (m.order = i));
  return config;
}

// One module's fields in the settings sheet, with its move and delete tools.
function ModuleBlock(props: {
  module: Module;
  index: number;
  count: number;
  year: number;
  swap: (index: number, other: number) => void;
  remove: (index: number) => void;
  editModule: (index: number, change: (module: Module) => void) => void;
}) {
  const { module, index, count, year, swap, remove, editModule } = props;
  return (
    <section className={`module-block ${module.disabled ? "dimmed" : ""}`} data-module-id={module.id}>
      <div className="block-tools">
        <button type="button" aria-label="上移" disabled={index === 0} onClick={() => swap(index, index - 1)}>
          ↑
        </button>
        <button
          type="button"
          aria-label="下移"
          disabled={index === count - 1}
          onClick={() => swap(index, index + 1)}
        >
          ↓
        </button>
      </div>
      <label className="field">
        模块名称
        <input maxLength={20} value={module.name} onChange={(e) => editModule(index, (m) => (m.name = e.target.value))} />
      </label>
      <label className="field">
        模块定位
        <input
          maxLength={80}
          value={module.description}
          onChange={(e) => editModule(index, (m) => (m.description = e.target.value))}
        />
      </label>
      <label className="field">
        模块核心内容
        <textarea
          maxLength={500}
          placeholder="工作类型、关键词"
          value={module.contents}
          onChange={(e) => editModule(index, (m) => (m.contents = e.target.value))}
        />
      </label>
      <label className="field">
        {year} 年目标
        <textarea
          maxLength={240}
          placeholder="希望达成的结果"
          value={module.goals[String(year)] ?? ""}
          onChange={(e) => editModule(index, (m) => (m.goals = { ...m.goals, [String(year)]: e.target.value }))}
        />
      </label>
      <div className="checks">
        <label>
          <input
            type="checkbox"
            checked={module.focusYears.includes(year)}
            onChange={(e) =>
              editModule(index, (m) => {
                m.focusYears = m.focusYears.filter((y) => y !== year);
                if (e.target.checked) m.focusYears.push(year);
              })
            }
          />
          设为年度重点
        </label>
        <label>
          <input
            type="checkbox"
            checked={!module.disabled}
            onChange={(e) => editModule(index, (m) => (m.disabled = !e.target.checked))}
          />
          启用模块
        </label>
        <button type="button" className="danger" disabled={count <= 1} onClick={() => remove(index)}>
          删除模块
        </button>
      </div>
    </section>
  );
}

export function ModuleSettings() {
  const [state, store] = useStore();
  const { settingsDraft: draft, settingsBase: base, year, conflict, savesInFlight } = state;
  if (!draft) return null;
  const saving = savesInFlight > 0;
  const dirty = settingsDirty(base, draft);

  const edit = (change: (next: Config) => void) => {
    const next = copy(draft);
    change(next);
    store.setSettingsDraft(next);
  };
  const editModule = (index: number, change: (module: Module) => void) => edit((next) => change(next.modules[index]));
  const swap = (index: number, other: number) =>
    edit((next) => {
      [next.modules[index], next.modules[other]] = [next.modules[other], next.modules[index]];
      renumber(next);
    });
  const remove = (index: number) => {
    const module = draft.modules[index];
    if (!window.confirm(`删除“${module.name}”？当前归属于该模块的项目将回到待归类。`)) return;
    edit((next) => {
      next.modules.splice(index, 1);
      renumber(next);
      for (const [project, moduleId] of Object.entries(next.assignments))
        if (moduleId === module.id) delete next.assignments[project];
    });
  };
  const add = () =>
    edit((next) => {
      next.modules.push({
        id: `module-${Date.now()}`,
        name: "新模块",
        description: "",
        contents: "",
        order: next.modules.length,
        disabled: false,
        goals: {},
        focusYears: [],
      });
    });

  return (
    <Layer label="模块与年度设置" className="settings" onBackdrop={() => void store.closeSettings()}>
      <SheetHeader
        eyebrow="WORKSPACE SETTINGS"
        title="模块与年度设置"
        titleHint="仅调整模块与年度配置，项目内容保持不变"
        closeLabel="关闭模块设置"
        onClose={() => void store.closeSettings()}
      />
      {conflict && (
        <div className="conflict" role="alert">
          <span>其他窗口已更新这些设置，当前草稿仍保留。</span>
          <button type="button" onClick={() => void store.discardSettingsConflict()}>
            放弃草稿并载入最新设置
          </button>
        </div>
      )}
      <label className="field inline">
        正在设置
        <select value={year} onChange={(e) => store.setYear(Number(e.target.value))} disabled={saving}>
          {yearChoices().map((y) => (
            <option key={y} value={y}>
              {y} 年
            </option>
          ))}
        </select>
      </label>
      <fieldset className="module-blocks" disabled={saving}>
        {draft.modules.map((module, index) => (
          <ModuleBlock
            key={module.id}
            module={module}
            index={index}
            count={draft.modules.length}
            year={year}
            swap={swap}
            remove={remove}
            editModule={editModule}
          />
        ))}
      </fieldset>
      <footer className="actions">
        <button type="button" disabled={draft.modules.length >= MAX_MODULES || saving} onClick={add}>
          ＋ 新增模块
        </button>
        <span className="spacer" />
        <button type="button" onClick={() => void store.closeSettings()}>
          取消
        </button>
        <button type="button" className="primary" disabled={saving || !dirty} onClick={() => void store.saveSettings()}>
          {saving ? "保存中…" : "保存设置"}
        </button>
      </footer>
    </Layer>
  );
}
