// The widget's header: the kind's dot, the title that opens for editing on a
// double click, Enter or F2, and the tools that show on hover.
import type { MouseEvent } from "react";
import type { ComponentRecord } from "../../shared/records";
import { EditorField } from "../../shared/rich-text/lazyEditor";
import { RichTextView } from "../../shared/rich-text/RichTextView";
import type { WidgetTitle } from "./useWidgetTitle";
import type { WidgetTasks } from "./useWidgetTasks";

export interface WidgetHeaderProps {
  record: ComponentRecord;
  collapsed: boolean;
  title: WidgetTitle;
  tasks: WidgetTasks;
  onDrag: (event: MouseEvent) => void;
  onPanorama: () => void;
  onSettings: () => void;
  onFold: () => void;
}

const keepFromDrag = (event: MouseEvent) => event.stopPropagation();

export function WidgetHeader({ record, collapsed, title, tasks, onDrag, onPanorama, onSettings, onFold }: WidgetHeaderProps) {
  return (
      <header
        className={`todo-header${title.editing ? " is-editing-title" : ""}`}
        onMouseDown={onDrag}
      >
        <span className={`module-dot ${record.kind}`} aria-hidden="true" />
        <div className="todo-title" title={record.title} onMouseDown={keepFromDrag}>
          {title.editing ? (
            <EditorField
              waiting={<RichTextView document={title.draft.document} text={title.draft.text} />}
              text={title.draft.text}
              document={title.draft.document}
              label="组件名称"
              compact
              autoFocus
              selectAll
              disabled={title.saving}
              onChange={(text, document) => title.setDraft({ text, document })}
              onBlur={() => void title.commit(false)}
              onSubmit={() => void title.commit(true)}
              onCancel={() => title.cancel()}
            />
          ) : (
            <h1
              tabIndex={0}
              onDoubleClick={() => title.start()}
              onKeyDown={(event) => {
                if (event.key === "Enter" || event.key === "F2") {
                  event.preventDefault();
                  title.start();
                }
              }}
            >
              <RichTextView document={tasks.formats[`${record.id}:title`]} text={record.title} />
            </h1>
          )}
        </div>
        {!title.editing && (
          <div className="todo-tools" onMouseDown={keepFromDrag}>
            {record.kind === "project" && (
              <button type="button" className="hover-action" aria-label="进入管理中心" title="进入管理中心" onClick={onPanorama}>
                <svg viewBox="0 0 20 20" aria-hidden="true">
                  <circle cx="10" cy="10" r="7" fill="none" stroke="currentColor" strokeWidth="1.4" />
                  <path d="M3 10h14M10 3c2.5 2.2 2.5 11.8 0 14M10 3c-2.5 2.2-2.5 11.8 0 14" fill="none" stroke="currentColor" strokeWidth="1.2" />
                </svg>
              </button>
            )}
            {record.kind !== "note" && (
              <button
                type="button"
                className="hover-action"
                aria-label="新增"
                title="新增"
                disabled={tasks.creating}
                aria-busy={tasks.creating}
                onClick={(event) => {
                  event.stopPropagation();
                  void tasks.create(null);
                }}
              >
                <svg viewBox="0 0 20 20" aria-hidden="true">
                  <path d="M10 4v12M4 10h12" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
                </svg>
              </button>
            )}
            {!collapsed && (
              <button
                type="button"
                className="hover-action"
                aria-label="组件设置"
                title="组件设置"
                onClick={(event) => {
                  event.stopPropagation();
                  onSettings();
                }}
              >
                <svg viewBox="0 0 20 20" aria-hidden="true">
                  <circle cx="5" cy="10" r="1.5" fill="currentColor" />
                  <circle cx="10" cy="10" r="1.5" fill="currentColor" />
                  <circle cx="15" cy="10" r="1.5" fill="currentColor" />
                </svg>
              </button>
            )}
            <button
              type="button"
              className="fold-button"
              aria-label="折叠或展开"
              title="折叠或展开"
              aria-expanded={!collapsed}
              onClick={(event) => {
                event.stopPropagation();
                onFold();
              }}
            >
              <svg viewBox="0 0 20 20" aria-hidden="true">
                <path d="M6 8l4 4 4-4" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
              </svg>
            </button>
          </div>
        )}
      </header>
  );
}

// The grip above the header of a widget that is not locked.
export function DragHandle({ onDrag }: { onDrag: (event: MouseEvent) => void }) {
  return (
    <div className="drag-handle" aria-hidden="true" onMouseDown={onDrag}>
      {Array.from({ length: 6 }, (_, index) => (
        <span key={index} />
      ))}
    </div>
  );
}
