// Reduced motion comes from three places: the system setting, a preview that
// the launcher's appearance settings stream while the user tries options, and
// the saved launcher appearance.
export interface Preview {
  sessionId: string;
  revision: number;
  reduceMotion: boolean;
}

export interface MotionState {
  system: boolean;
  saved: boolean;
  preview: Preview | null;
}

export function motionReduced(state: MotionState): boolean {
  if (state.system) return true;
  return state.preview ? state.preview.reduceMotion : state.saved;
}

export function applySaved(state: MotionState, detail: unknown): MotionState {
  const reduce = (detail as { reduceMotion?: unknown } | null)?.reduceMotion;
  if (typeof reduce !== "boolean") return state;
  return { ...state, saved: reduce, preview: null };
}

// A preview event belongs to a session; within it only a higher revision
// counts, and only the current session may end the preview.
export function applyPreview(state: MotionState, detail: unknown): MotionState {
  const event = (detail ?? {}) as { sessionId?: unknown; revision?: unknown; appearance?: unknown };
  if (typeof event.sessionId !== "string") return state;
  if (typeof event.revision !== "number" || !Number.isFinite(event.revision)) return state;
  const current = state.preview;
  const sameSession = current?.sessionId === event.sessionId;
  if (sameSession && event.revision <= current!.revision) return state;
  const appearance = event.appearance as { reduceMotion?: unknown } | undefined | null;
  if (!appearance || typeof appearance !== "object") {
    return sameSession ? { ...state, preview: null } : state;
  }
  return {
    ...state,
    preview: { sessionId: event.sessionId, revision: event.revision, reduceMotion: appearance.reduceMotion === true },
  };
}
