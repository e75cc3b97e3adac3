// The three list windows: to-do lists, notes and closed projects. Rows come
// from the list commands; every action is a command followed by a reload.
import { memo, useCallback, useEffect, useMemo, useState } from "react";
import { onNativeEvent } from "../../shared/nativeEvents";
import type { ClosedProjectRecord, ComponentRecord } from "../../shared/records";
import { confirm, message } from "../../shared/shell/dialog";
import { listsApi } from "./api";
import { ListPanel, ListRow, useCreation, useListRows } from "./ListPanel";
import { closedDate, filterRows, notePreview, noteHaystack, searchable, todoHaystack } from "./rows";
import { failureText } from "../../shared/shell/failureText";

const DEFAULT_TODO_ID = "daily-default";

// Asks first; the action runs only on OK, and the answer says whether it
// ran. A dialog that cannot be shown is a failure like the action's own.
async function confirmThen(title: string, text: string, action: () => Promise<unknown>): Promise<boolean> {
  if (!(await confirm(text, title))) return false;
  await action();
  return true;
}

// The error box of a failed deletion; if even that cannot be shown, the
// console keeps the failure.
function showErrorBox(title: string, failure: unknown): void {
  message(failureText(failure), { title, kind: "error" }).catch((error: unknown) =>
    console.error(title, failureText(failure), error),
  );
}

function useSearch<Row>(rows: readonly Row[], haystack: (row: Row) => string) {
  const [search, setSearch] = useState("");
  const index = useMemo(() => searchable(rows, haystack), [rows, haystack]);
  const shown = useMemo(() => filterRows(index, search), [index, search]);
  return { search, setSearch, shown };
}

interface RowActions<Row> {
  open: (row: Row) => void;
  remove: (row: Row) => void;
}

// Rows are memoised on their record: a keystroke that keeps thousands of
// rows does not render them again.
const TodoRow = memo(function TodoRow({
  todo,
  actions,
}: {
  todo: ComponentRecord;
  actions: RowActions<ComponentRecord>;
}) {
  const isDefault = todo.id === DEFAULT_TODO_ID;
  const archived = todo.closedAt !== null;
  return (
    <ListRow
      title={todo.title}
      lines={[{ text: isDefault ? "默认待办" : archived ? "已收起 · 点击重新打开" : "已打开" }]}
      onOpen={() => actions.open(todo)}
      deleteLabel={`永久删除 ${todo.title}`}
      deleteTitle={isDefault ? "默认待办保留" : archived ? "永久删除待办" : "先收起待办，再永久删除"}
      deleteDisabled={isDefault || !archived}
      onDelete={() => actions.remove(todo)}
    />
  );
});

export function TodoListPage() {
  const { rows, error, setError, reload } = useListRows(listsApi.listTodos);
  useEffect(() => onNativeEvent("component-window-set-changed", () => void reload()), [reload]);
  const { search, setSearch, shown } = useSearch(rows, todoHaystack);
  const afterCreate = useCallback((failure: string | null) => (failure ? setError(failure) : reload()), [setError, reload]);
  const creation = useCreation(listsApi.createTodo, afterCreate);
  const actions = useMemo<RowActions<ComponentRecord>>(() => {
    const attempt = (action: () => Promise<unknown>) =>
      void action().then(
        (ran) => (ran === false ? undefined : reload()),
        (failure) => setError(failureText(failure)),
      );
    return {
      open: (todo) => attempt(() => listsApi.openTodo(todo.id)),
      remove: (todo) =>
        attempt(() =>
          confirmThen("永久删除待办？", `“${todo.title}”及其中所有待办将被永久删除，且无法恢复。`, () =>
            listsApi.deleteTodo(todo.id),
          ),
        ),
    };
  }, [reload, setError]);

  return (
    <ListPanel
      panelClass="note-list-panel todo-list-panel"
      title="待办列表"
      newLabel="新建待办"
      creating={creation.creating}
      creationRunning={creation.running}
      onCreate={() => void creation.run()}
      search={{ value: search, onChange: setSearch, placeholder: "搜索待办名称", label: "搜索待办名称" }}
      error={error}
      empty={search ? "没有匹配的待办" : "还没有待办组件"}
    >
      {shown.map((todo) => (
        <TodoRow key={todo.id} todo={todo} actions={actions} />
      ))}
    </ListPanel>
  );
}

const NoteRow = memo(function NoteRow({
  note,
  actions,
}: {
  note: ComponentRecord;
  actions: RowActions<ComponentRecord>;
}) {
  return (
    <ListRow
      title={note.title}
      lines={[
        { text: notePreview(note.body), className: "list-row-preview" },
        { text: note.closedAt !== null ? `已收起 · ${closedDate(note.closedAt)}` : "已打开", className: "list-row-small" },
      ]}
      onOpen={() => actions.open(note)}
      deleteLabel={`永久删除 ${note.title}`}
      onDelete={() => actions.remove(note)}
    />
  );
});

export function NoteListPage() {
  const { rows, error, setError, reload } = useListRows(listsApi.listNotes);
  const { search, setSearch, shown } = useSearch(rows, noteHaystack);
  const afterCreate = useCallback((failure: string | null) => (failure ? setError(failure) : reload()), [setError, reload]);
  const creation = useCreation(listsApi.createNote, afterCreate);
  const actions = useMemo<RowActions<ComponentRecord>>(
    () => ({
      open: (note) => void listsApi.openNote(note.id).then(reload, (failure) => setError(failureText(failure))),
      remove: (note) =>
        void confirmThen("永久删除笔记？", `“${note.title}”将被永久删除，且无法恢复。`, () => listsApi.deleteNote(note.id))
          .then((ran) => (ran ? reload() : undefined))
          .catch((failure) => showErrorBox("无法删除笔记", failure)),
    }),
    [reload, setError],
  );

  return (
    <ListPanel
      panelClass="note-list-panel"
      title="笔记列表"
      newLabel="新建笔记"
      creating={creation.creating}
      creationRunning={creation.running}
      onCreate={() => void creation.run()}
      search={{ value: search, onChange: setSearch, placeholder: "搜索标题或正文", label: "搜索笔记" }}
      error={error}
      empty={search ? "没有匹配的笔记" : "还没有笔记"}
    >
      {shown.map((note) => (
        <NoteRow key={note.id} note={note} actions={actions} />
      ))}
    </ListPanel>
  );
}

export function ProjectListPage() {
  const { rows, error, setError, reload } = useListRows(listsApi.listClosedProjects);
  // A new project opens as a widget and is not listed here: nothing to reload.
  const afterCreate = useCallback((failure: string | null) => setError(failure ?? ""), [setError]);
  const creation = useCreation(listsApi.createProject, afterCreate);
  const reopen = (project: ClosedProjectRecord) =>
    listsApi.reopenProject(project.id).then(reload, (failure) => setError(failureText(failure)));
  const remove = (project: ClosedProjectRecord) =>
    confirmThen("永久删除项目？", `“${project.title}”及其全部子项目将被永久删除，且无法恢复。`, () =>
      listsApi.deleteClosedProject(project.id),
    )
      .then((ran) => (ran ? reload() : undefined))
      .catch((failure) => showErrorBox("无法删除项目", failure));

  return (
    <ListPanel
      panelClass=""
      title="项目列表"
      newLabel="新建项目"
      creating={creation.creating}
      creationRunning={creation.running}
      onCreate={() => void creation.run()}
      caption="已关闭项目"
      error={error}
      empty="还没有关闭的项目"
    >
      {rows.map((project) => (
        <ListRow
          key={project.id}
          title={project.title}
          lines={[{ text: `关闭于 ${closedDate(project.closedAt)}` }]}
          onOpen={() => void reopen(project)}
          deleteLabel={`永久删除 ${project.title}`}
          onDelete={() => void remove(project)}
        />
      ))}
    </ListPanel>
  );
}
