// Asks before a to-do list or note is put away or a project closed; keeps
// focus inside itself while open.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { ComponentRecord } from "../../shared/records";

const NOUNS = { daily: "待办", note: "笔记", project: "项目" } as const;

export function closeActionLabel(kind: ComponentRecord["kind"]): string {
  return kind === "project" ? "关闭项目" : `收起${NOUNS[kind]}`;
}

interface ClosePromptProps {
  component: ComponentRecord;
  running: boolean;
  error: string;
  onCancel(): void;
  onConfirm(skipNextTime: boolean): void;
}

export function ClosePrompt({ component, running, error, onCancel, onConfirm }: ClosePromptProps) {
  const [skip, setSkip] = useState(false);
  const dialog = useRef<HTMLDivElement>(null);
  const first = useRef<HTMLButtonElement>(null);
  const noun = NOUNS[component.kind];
  const action = closeActionLabel(component.kind);

  useEffect(() => first.current?.focus(), []);

  const trapTab = (event: KeyboardEvent) => {
    if (event.key !== "Tab" || !dialog.current) return;
    const items = [...dialog.current.querySelectorAll<HTMLElement>("input, button")].filter(
      (item) => !(item as HTMLButtonElement).disabled,
    );
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = (at + (event.shiftKey ? -1 : 1) + items.length) % items.length;
    event.preventDefault();
    items[next].focus();
  };

  return (
    <div className="widget-close-layer" onClick={(event) => event.stopPropagation()}>
      <div ref={dialog} className="widget-close-prompt" role="alertdialog" aria-label={`${action}？`} onKeyDown={trapTab}>
        <h2>{action}？</h2>
        <p>
          “{component.title}”可在{noun}列表中重新打开。
        </p>
        <label>
          <input type="checkbox" checked={skip} onChange={(event) => setSkip(event.target.checked)} />
          下次不再提示
        </label>
        {error && (
          <p className="inline-error" role="alert">
            {error}
          </p>
        )}
        <div className="widget-close-buttons">
          <button ref={first} type="button" disabled={running} onClick={onCancel}>
            取消
          </button>
          <button type="button" className="is-primary" disabled={running} onClick={() => onConfirm(skip)}>
            {running ? "处理中…" : action}
          </button>
        </div>
      </div>
    </div>
  );
}
