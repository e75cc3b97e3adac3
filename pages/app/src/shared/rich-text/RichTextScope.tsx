// The window-wide format trigger of a widget page: one corner button that
// opens the toolbar of the field that last had focus, or an empty toolbar
// when no field has had it yet. The editor's chunk is asked for as soon as
// the pointer or the focus comes to the page, so that a field is ready by the
// time it is pressed or typed into.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { useTransientSurface } from "../hooks/useTransientSurface";
import { loadEditor, useEditorModule } from "./lazyEditor";

export interface FieldController {
  toggleToolbar(): void;
}

export interface ScopeValue {
  trigger: RefObject<HTMLButtonElement | null>;
  activate(field: FieldController): void;
  release(field: FieldController): void;
  toggle(): void;
}

const ScopeContext = createContext<ScopeValue | null>(null);

export function useRichTextScope(): ScopeValue | null {
  return useContext(ScopeContext);
}

export function RichTextScope({ children }: { children: ReactNode }) {
  const trigger = useRef<HTMLButtonElement>(null);
  const active = useRef<FieldController | null>(null);
  const [emptyOpen, setEmptyOpen] = useTransientSurface<true>(() => trigger.current?.focus());

  const activate = useCallback(
    (field: FieldController) => {
      active.current = field;
      setEmptyOpen(null);
    },
    [setEmptyOpen],
  );
  const release = useCallback((field: FieldController) => {
    if (active.current === field) active.current = null;
  }, []);
  const toggle = useCallback(() => {
    if (active.current) active.current.toggleToolbar();
    else setEmptyOpen((open) => (open ? null : true));
  }, [setEmptyOpen]);
  const value = useMemo(() => ({ trigger, activate, release, toggle }), [activate, release, toggle]);
  const { editor } = useEditorModule(emptyOpen !== null);
  useEditorOnApproach();

  return (
    <ScopeContext.Provider value={value}>
      {children}
      {emptyOpen &&
        editor &&
        createPortal(
          <editor.RichTextToolbar
            editor={null}
            selection={null}
            disabled
            anchor={trigger.current}
            field={null}
            onClose={() => setEmptyOpen(null)}
            onDismiss={() => setEmptyOpen(null)}
          />,
          document.body,
        )}
    </ScopeContext.Provider>
  );
}

function useEditorOnApproach() {
  useEffect(() => {
    const approach = () => {
      window.removeEventListener("pointerover", approach);
      window.removeEventListener("focus", approach);
      loadEditor().catch(() => {});
    };
    if (document.hasFocus()) approach();
    else {
      window.addEventListener("pointerover", approach);
      window.addEventListener("focus", approach);
    }
    return () => {
      window.removeEventListener("pointerover", approach);
      window.removeEventListener("focus", approach);
    };
  }, []);
}

// The corner button; pressing it never takes focus from the editor.
export function RichTextCornerTrigger() {
  const scope = useRichTextScope();
  return (
    <button
      ref={scope?.trigger}
      type="button"
      className="rich-format-corner"
      aria-label="文字编辑"
      title="文字格式"
      onMouseDown={(event) => event.preventDefault()}
      onClick={(event) => {
        event.stopPropagation();
        scope?.toggle();
      }}
    >
      Aa
    </button>
  );
}
