// The editor arrives with its own chunk: a page at rest shows its texts
// without it, and loads it once a field or the toolbar is wanted, or sooner
// when the pointer or the focus comes to the page. A load that fails is told
// where the field is and tried again at the next focus in the page.
import { useEffect, useState, type ReactNode } from "react";
import type { RichTextFieldProps } from "./RichTextField";
// The editor's style sheet stays with the page's own, so that the text at
// rest is drawn by the same rules and every window holds it.
import "./richText.css";
import { failureText } from "../shell/failureText";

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

export const editorLoadFailure = (error: unknown) => `文字编辑器未能载入：${failureText(error)}。再次点击或聚焦时将重新载入。`;

// The editor's module once it is there, and the failure of the last load;
// asks for it while `wanted`, and again at the next focus after a failure.
export function useEditorModule(wanted: boolean): { editor: EditorModule | null; failure: string } {
  const [module, setModule] = useState(loaded);
  const [failure, setFailure] = useState("");
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!wanted || module) return;
    let live = true;
    loadEditor().then(
      (ready) => {
        if (!live) return;
        setFailure("");
        setModule(ready);
      },
      (error: unknown) => live && setFailure(editorLoadFailure(error)),
    );
    return () => {
      live = false;
    };
  }, [wanted, module, attempt]);
  useEffect(() => {
    if (!failure) return;
    const again = () => setAttempt((n) => n + 1);
    // A press gives the focus too; `focus` on the window is the page's own.
    document.addEventListener("focusin", again, true);
    document.addEventListener("pointerdown", again, true);
    window.addEventListener("focus", again);
    return () => {
      document.removeEventListener("focusin", again, true);
      document.removeEventListener("pointerdown", again, true);
      window.removeEventListener("focus", again);
    };
  }, [failure]);
  return { editor: module ?? loaded, failure };
}

export function EditorLoadFailure({ failure }: { failure: string }) {
  return failure ? (
    <p className="rich-text-load-error" role="alert">
      {failure}
    </p>
  ) : null;
}

// A rich-text field that shows `waiting` until the editor has arrived.
export function EditorField({ waiting, ...props }: RichTextFieldProps & { waiting: ReactNode }) {
  const { editor, failure } = useEditorModule(true);
  if (editor) return <editor.RichTextField {...props} />;
  return (
    <>
      {/* Focusable, so that the user can ask for the editor again right here. */}
      <div className="rich-text-waiting" tabIndex={failure ? 0 : -1}>
        {waiting}
      </div>
      <EditorLoadFailure failure={failure} />
    </>
  );
}
