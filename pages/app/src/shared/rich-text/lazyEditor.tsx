// The editor arrives with its own chunk: a page at rest shows its texts
// without it, and loads it once a field or the toolbar is wanted, or sooner
// when the pointer or the focus comes to the page.
import { useEffect, useState, type ReactNode } from "react";
import type { RichTextFieldProps } from "./RichTextField";
// The editor's style sheet stays with the page's own, so that the text at
// rest is drawn by the same rules and every window holds it.
import "./richText.css";

type EditorModule = typeof import("./editor");

let loaded: EditorModule | null = null;
let loading: Promise<EditorModule> | null = null;

export function loadEditor(): Promise<EditorModule> {
  loading ??= import("./editor").then(
    (module) => (loaded = module),
    (error: unknown) => {
      // A later request tries again.
      loading = null;
      throw error;
    },
  );
  return loading;
}

// The editor's module once it is there; asks for it while `wanted`.
export function useEditorModule(wanted: boolean): EditorModule | null {
  const [module, setModule] = useState(loaded);
  useEffect(() => {
    if (!wanted || module) return;
    let live = true;
    loadEditor().then(
      (ready) => live && setModule(ready),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [wanted, module]);
  return module ?? loaded;
}

// A rich-text field that shows `waiting` until the editor has arrived.
export function EditorField({ waiting, ...props }: RichTextFieldProps & { waiting: ReactNode }) {
  const editor = useEditorModule(true);
  return editor ? <editor.RichTextField {...props} /> : waiting;
}
