// The live appearance preview between the settings window and every other
// detail window: the settings window sends its working copy, in order, one
// per animation frame; the others follow the newest revision of a session.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { launcherApi, type AppearancePreview } from "../../shared/launcher/launcherApi";
import { appearanceOf, type LauncherAppearance, type LauncherSettings } from "../../shared/launcher/settings";
import { onNativeEvent, subscriptionFailure } from "../../shared/nativeEvents";
import { emit, isInShell } from "../../shared/shell/client";

export const PREVIEW_EVENT = "launcher-appearance-preview";
export const PREVIEW_REQUEST_EVENT = "launcher-appearance-preview-request";

interface Sender {
  send(appearance: LauncherAppearance | null): void;
  // Ends the preview for good: the window is going away, and a frame still
  // scheduled must not bring the preview back.
  finish(): void;
}

// The settings window's side. `current` answers the working copy's
// appearance while previews may go out, or null.
export function usePreviewSender(current: () => LauncherAppearance | null, onFailure: (text: string) => void): Sender {
  const session = useRef(crypto.randomUUID());
  const revision = useRef(0);
  const chain = useRef<Promise<void>>(Promise.resolve());
  const failure = useRef(onFailure);
  failure.current = onFailure;
  const latest = useRef(current);
  latest.current = current;

  const finished = useRef(false);

  const send = useCallback((appearance: LauncherAppearance | null) => {
    if (finished.current) return;
    revision.current += 1;
    const payload: AppearancePreview = { sessionId: session.current, revision: revision.current, appearance };
    chain.current = chain.current
      .then(() => launcherApi.previewAppearance(payload))
      .catch((error: unknown) => failure.current(`外观预览失败：${error}`));
  }, []);

  const finish = useCallback(() => {
    send(null);
    finished.current = true;
  }, [send]);

  useEffect(() => {
    finished.current = false;
    if (!isInShell()) return;
    const stop = onNativeEvent(PREVIEW_REQUEST_EVENT, () => {
      const appearance = latest.current();
      if (appearance) send(appearance);
    });
    void subscriptionFailure(PREVIEW_REQUEST_EVENT).then((error) => {
      if (error !== null) failure.current(`外观预览同步失败：${error}`);
    });
    const onHide = () => finish();
    window.addEventListener("pagehide", onHide);
    return () => {
      stop();
      window.removeEventListener("pagehide", onHide);
      finish();
    };
  }, [send, finish]);

  return useMemo(() => ({ send, finish }), [send, finish]);
}

// Coalesces the working copy's appearance changes to one preview per frame.
export function useFramePreview(sender: Sender, appearance: LauncherAppearance | null) {
  const key = appearance ? JSON.stringify(appearanceOf(appearance)) : null;
  useEffect(() => {
    if (!key) return;
    const frame = requestAnimationFrame(() => sender.send(JSON.parse(key) as LauncherAppearance));
    return () => cancelAnimationFrame(frame);
  }, [sender, key]);
}

// Every other window's side: the appearance of the preview in force, or null.
export function usePreviewReceiver(
  enabled: boolean,
  onFailure: (text: string) => void,
): [LauncherAppearance | null, () => void] {
  const [preview, setPreview] = useState<LauncherAppearance | null>(null);
  const held = useRef<{ sessionId: unknown; revision: number } | null>(null);
  const failure = useRef(onFailure);
  failure.current = onFailure;

  useEffect(() => {
    if (!enabled || !isInShell()) return;
    const stop = onNativeEvent<Partial<AppearancePreview> | null>(PREVIEW_EVENT, (message) => {
      const sessionId = message?.sessionId;
      const revision = typeof message?.revision === "number" ? message.revision : 0;
      const appearance = message?.appearance ?? null;
      const sameSession = held.current !== null && held.current.sessionId === sessionId;
      if (sameSession && revision <= held.current!.revision) return;
      if (!appearance && !sameSession) return;
      held.current = { sessionId, revision };
      setPreview(appearance);
    });
    void subscriptionFailure(PREVIEW_EVENT).then((error) => {
      if (error !== null) return failure.current(`外观预览同步失败：${error}`);
      emit(PREVIEW_REQUEST_EVENT).catch((requestError: unknown) =>
        failure.current(`外观预览同步失败：${requestError}`),
      );
    });
    return stop;
  }, [enabled]);

  const clear = useCallback(() => setPreview(null), []);
  return [preview, clear];
}

export function appliedAppearance(
  saved: LauncherSettings,
  preview: LauncherAppearance | null,
): LauncherAppearance {
  return preview ? appearanceOf(preview) : appearanceOf(saved);
}
