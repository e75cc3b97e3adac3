// Where focus is in a field, and its format toolbar. Focus may move between
// the editor, the toolbar and the corner trigger; only when it has left all
// three is the field blurred, and then once.
import { useEffect, useRef, useState, type RefObject } from "react";
import type { Editor } from "@tiptap/react";
import { useTransientSurface } from "../hooks/useTransientSurface";
import { rememberedRange, type TextRange } from "./fieldState";
import type { RichTextFieldProps } from "./RichTextField";
import type { FieldController, ScopeValue } from "./RichTextScope";
import { takeSelection, type FieldEvents } from "./useFieldEditor";

export interface FieldParts {
  // Set once the field's editor exists; read only from handlers.
  editor: RefObject<Editor | null>;
  root: RefObject<HTMLDivElement | null>;
  toolbar: RefObject<HTMLDivElement | null>;
}

export function useFieldFocus(latest: RefObject<RichTextFieldProps>, scope: ScopeValue | null, parts: FieldParts) {
  const { editor, root, toolbar } = parts;
  const hasFocus = useRef(false);
  const [remembered, setRemembered] = useState<TextRange | null>(null);
  const [toolbarOpen, setToolbarOpen] = useTransientSurface<true>(() => editor.current?.commands.focus());

  const toggleToolbar = () => {
    const current = editor.current!;
    if (toolbarOpen) {
      setToolbarOpen(null);
      current.commands.focus();
      return;
    }
    setRemembered(rememberedRange(takeSelection(current)));
    setToolbarOpen(true);
  };
  const controller = useRef<FieldController>({ toggleToolbar });
  controller.current.toggleToolbar = toggleToolbar;

  useEffect(() => {
    const field = controller.current;
    return () => scope?.release(field);
  }, [scope]);

  const checkBlur = useRef<() => void>(() => {});
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (!hasFocus.current) return;
        const active = document.activeElement;
        const inside =
          root.current?.contains(active) ||
          toolbar.current?.contains(active) ||
          (scope?.trigger.current?.contains(active) ?? false);
        if (inside) return;
        hasFocus.current = false;
        setToolbarOpen(null);
        latest.current.onBlur?.();
      }, 0);
    };
    document.addEventListener("focusout", check, true);
    checkBlur.current = check;
    return () => {
      clearTimeout(timer);
      document.removeEventListener("focusout", check, true);
    };
  }, [scope, setToolbarOpen, latest, root, toolbar]);

  const events: FieldEvents = {
    focused: () => {
      hasFocus.current = true;
      scope?.activate(controller.current);
    },
    selected: setRemembered,
  };

  const closeToolbar = () => {
    setToolbarOpen(null);
    checkBlur.current();
  };

  return { toolbarOpen, remembered, events, closeToolbar };
}
