// How a detail window closes: the close guard, the only way it closes
// inside the shell, which keeps unsaved or saving settings; the close cross,
// Escape and an outside click; and Ctrl+S in the settings window.
import { useCallback, useEffect, type RefObject } from "react";
import { usePanelDismiss } from "../../shared/hooks/usePanelDismiss";
import { fadeOutThen } from "../../shared/motion/motion";
import { confirm } from "../../shared/shell/dialog";
import { isInShell } from "../../shared/shell/client";
import { getCurrentWindow } from "../../shared/shell/window";
import { detailApi } from "./api";
import { failureText } from "../../shared/shell/failureText";

interface Options {
  isSettings: boolean;
  // Whether the settings hold unsaved changes, read between renders.
  dirty: () => boolean;
  saving: () => boolean;
  closing: RefObject<boolean>;
  // Ends the appearance preview for good.
  finishPreview: () => void;
  save: () => Promise<void>;
  fail: (message: string) => void;
}

export function useDetailClose({ isSettings, dirty, saving, closing, finishPreview, save, fail }: Options) {
  useEffect(() => {
    if (!isInShell()) return;
    let stop: (() => void) | undefined;
    let gone = false;
    getCurrentWindow()
      .onCloseRequested(async (event) => {
        const isDirty = dirty();
        const isSaving = saving();
        if (!isSettings && !isDirty && !isSaving) return;
        event.preventDefault();
        if (closing.current) return;
        closing.current = true;
        try {
          if (isSaving) return detailApi.cancelQuit();
          if (isDirty) {
            const discard = await confirm("当前修改尚未保存。要放弃修改并关闭吗？", "保留修改", {
              okLabel: "放弃并关闭",
              cancelLabel: "继续编辑",
            });
            if (!discard) return detailApi.cancelQuit();
          }
          if (isSettings) finishPreview();
          await fadeOutThen(() => getCurrentWindow().destroy());
        } catch (error) {
          fail(`无法关闭详情：${failureText(error)}`);
          detailApi.cancelQuit();
        } finally {
          closing.current = false;
        }
      })
      .then(
        (unlisten) => (gone ? unlisten() : (stop = unlisten)),
        (error: unknown) => fail(`关闭保护未就绪：${failureText(error)}`),
      );
    return () => {
      gone = true;
      stop?.();
    };
  }, [isSettings, dirty, saving, closing, finishPreview, fail]);

  const closePage = useCallback(async () => {
    if (!isInShell()) return;
    try {
      if (isSettings) await getCurrentWindow().close();
      else await fadeOutThen(() => getCurrentWindow().close());
    } catch (error) {
      fail(`无法关闭详情：${failureText(error)}`);
    }
  }, [isSettings, fail]);

  usePanelDismiss(() => {
    if (!closing.current && !saving()) return closePage();
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing || event.keyCode === 229) return;
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s" && isSettings) {
        event.preventDefault();
        void save();
        return;
      }
      if (event.key !== "Escape") return;
      if (!dirty() && !saving()) void closePage();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isSettings, save, closePage, dirty, saving]);

  return closePage;
}
