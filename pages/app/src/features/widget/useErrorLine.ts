// The widget's error line: the text shown, and the same text as it stands
// now for steps that read it after waiting. An empty text clears it.
import { useCallback, useRef, useState } from "react";

export function useErrorLine() {
  const [errorLine, setErrorLine] = useState("");
  const errorNow = useRef("");
  const showError = useCallback((text: string) => {
    errorNow.current = text;
    setErrorLine(text);
  }, []);
  return { errorLine, errorNow, showError };
}
