// The widget's state save: folded, locked, unfolded height and appearance.
// A change shows at once; the saves reach the native side one at a time in
// their order, and only the latest one decides the saving mark and the error.
import { useCallback, useRef, useState } from "react";
import type { PageApi } from "../../shared/pageApi";
import type { ComponentRecord } from "../../shared/records";
import { normaliseAppearance, type Appearance } from "./appearance";
import { createChain } from "./chain";
import type { WidgetRecord } from "./useWidgetRecord";

export type StateChange = Partial<Pick<ComponentRecord, "collapsed" | "locked" | "expandedHeight">> & {
  appearance?: Appearance;
};

export interface StateSave {
  save(change: StateChange): Promise<void>;
  changeAppearance(change: Partial<Appearance>): Promise<void>;
  saving: boolean;
  error: string;
  // The error as it stands now, for steps that read it after waiting.
  currentError(): string;
  // Resolves once every save queued so far has ended.
  idle(): Promise<void>;
}

export function useStateSave(api: PageApi, widget: WidgetRecord): StateSave {
  const [saving, setSaving] = useState(false);
  const [error, setErrorState] = useState("");
  const errorNow = useRef("");
  const setError = useCallback((text: string) => {
    errorNow.current = text;
    setErrorState(text);
  }, []);
  const sequence = useRef(0);
  const chain = useRef(createChain()).current;

  const save = useCallback(
    (change: StateChange) => {
      const merged = widget.patch(change);
      if (!merged) return Promise.resolve();
      const number = ++sequence.current;
      setSaving(true);
      setError("");
      return chain
        .run(() =>
          api.updateState(merged.id, merged.collapsed, merged.locked, merged.expandedHeight ?? null, {
            ...normaliseAppearance(merged.appearance),
          }),
        )
        .then(
          () => {
            if (number === sequence.current) setSaving(false);
          },
          (failure: unknown) => {
            const text = `设置未保存：${String(failure)}`;
            if (number === sequence.current) {
              setSaving(false);
              setError(text);
            }
            throw text;
          },
        );
    },
    [api, chain, setError, widget],
  );

  const changeAppearance = useCallback(
    (change: Partial<Appearance>) => {
      const base = widget.current.current;
      if (!base) return Promise.resolve();
      return save({ appearance: { ...normaliseAppearance(base.appearance), ...change } });
    },
    [save, widget],
  );

  return { save, changeAppearance, saving, error, currentError: () => errorNow.current, idle: chain.idle };
}
