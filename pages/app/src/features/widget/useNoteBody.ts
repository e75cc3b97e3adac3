// A note's body: saved 500 ms after the last change, at once on blur, and
// once more when the page goes away. Saves reach the native side in order.
// The body as typed is the one a field made later shows: a note folded and
// unfolded gets its editor anew, and the load's body would take back every
// word typed since.
import { useCallback, useEffect, useRef } from "react";
import type { PageApi } from "../../shared/pageApi";
import type { RichDocument } from "../../shared/records";
import { documentFromText } from "../../shared/rich-text/document";
import { createChain } from "./chain";

const SAVE_DELAY_MS = 500;

export interface NoteBody {
  setInitial(text: string, document: RichDocument | null): void;
  // The body as it stands, for a field being made.
  current(): { text: string; document: RichDocument };
  change(text: string, document: RichDocument): void;
  blur(): void;
  // Cancels a pending timer and saves the current body now.
  saveNow(): Promise<void>;
  // The body as typed when it differs from the one last stored; null when
  // nothing is left to store (or the widget is no note).
  unsaved(): string | null;
}

interface NoteOptions {
  api: PageApi;
  noteId: string | null;
  showError(text: string): void;
}

export function useNoteBody({ api, noteId, showError }: NoteOptions): NoteBody {
  const body = useRef<{ text: string; document: RichDocument }>({ text: "", document: documentFromText("") });
  const stored = useRef("");
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const chain = useRef(createChain()).current;
  const latest = useRef({ api, noteId, showError });
  latest.current = { api, noteId, showError };

  const saveNow = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = undefined;
    const { api, noteId } = latest.current;
    if (noteId === null) return Promise.resolve();
    const { text, document } = body.current;
    return chain
      .run(() => api.updateNoteBody(noteId, text, document))
      .then(() => {
        stored.current = text;
      });
  }, [chain]);

  const change = useCallback(
    (text: string, document: RichDocument) => {
      body.current = { text, document };
      clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        saveNow().catch((error: unknown) => latest.current.showError(String(error)));
      }, SAVE_DELAY_MS);
    },
    [saveNow],
  );

  const blur = useCallback(() => {
    saveNow().then(
      () => latest.current.showError(""),
      (error: unknown) => latest.current.showError(String(error)),
    );
  }, [saveNow]);

  const setInitial = useCallback((text: string, document: RichDocument | null) => {
    body.current = { text, document: document ?? documentFromText(text) };
    stored.current = text;
  }, []);

  const current = useCallback(() => body.current, []);

  const unsaved = useCallback(
    () => (latest.current.noteId !== null && body.current.text !== stored.current ? body.current.text : null),
    [],
  );

  useEffect(
    () => () => {
      if (latest.current.noteId !== null) saveNow().catch(() => {});
    },
    [saveNow],
  );

  return { setInitial, current, change, blur, saveNow, unsaved };
}
