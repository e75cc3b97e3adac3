// A component widget's own desktop glass, and what the widget tells the
// material registry: its material when it changes, and that the user touched
// it.
import { useEffect } from "react";
import { invoke, isInShell } from "../shell/client";

export interface WidgetMaterialWish {
  enabled: boolean;
  light: boolean;
}

export type WidgetMaterialState = "native" | "fallback" | "clear";

export interface WidgetSurfaceRequester {
  request(enabled: boolean, light: boolean): void;
  // Resolves once no call is in flight.
  settled(): Promise<void>;
}

declare global {
  interface Document {
    __feskWidgetSurface?: WidgetSurfaceRequester;
  }
}

const same = (a: WidgetMaterialWish | null, b: WidgetMaterialWish | null) =>
  a !== null && b !== null && a.enabled === b.enabled && a.light === b.light;

// At most one call is in flight; wishes made meanwhile collapse into the
// newest. A wish that failed is not sent again until it is asked for anew.
export function createWidgetSurfaceRequester(
  send: (wish: WidgetMaterialWish) => Promise<unknown>,
  onApplied: (state: WidgetMaterialState) => void,
  onFailure: (error: unknown) => void,
): WidgetSurfaceRequester {
  let wanted: WidgetMaterialWish | null = null;
  let applied: WidgetMaterialWish | null = null;
  let failed: WidgetMaterialWish | null = null;
  let running: Promise<void> | null = null;

  const loop = async () => {
    while (wanted && !same(wanted, applied)) {
      const wish = wanted;
      try {
        const answer = await send(wish);
        applied = wish;
        if (same(wish, wanted)) onApplied(wish.enabled ? (answer === true ? "native" : "fallback") : "clear");
      } catch (error) {
        // A failure of a wish given up meanwhile does not matter: go on with
        // the newer one.
        if (same(wish, wanted)) {
          failed = wish;
          onFailure(error);
          return;
        }
      }
    }
  };

  const kick = () => {
    if (running || !wanted || same(wanted, applied) || same(wanted, failed)) return;
    running = Promise.resolve()
      .then(loop)
      .finally(() => {
        running = null;
        kick();
      });
  };

  return {
    request(enabled, light) {
      wanted = { enabled, light };
      failed = null;
      kick();
    },
    async settled() {
      while (running) await running;
    },
  };
}

// The requester of this document, made on first use.
export function widgetSurface(): WidgetSurfaceRequester {
  const root = document.documentElement;
  return (document.__feskWidgetSurface ??= createWidgetSurfaceRequester(
    (wish) => invoke<boolean>("set_widget_material", { ...wish }),
    (state) => {
      root.setAttribute("data-fesk-material", state);
      root.removeAttribute("data-fesk-material-error");
    },
    (error) => {
      root.setAttribute("data-fesk-material-error", "true");
      console.error("组件背景设置未应用", error);
    },
  ));
}

export interface WidgetMaterial {
  glass: boolean;
  light: boolean;
  opacity: number;
}

// The widget page's side of the glass, inside the shell only: its own glass
// and its published material once the component is loaded, and activation
// on every touch of its root element.
export function useWidgetSurface(loaded: boolean, { glass, light, opacity }: WidgetMaterial, root: HTMLElement | null) {
  useEffect(() => {
    if (loaded && isInShell()) widgetSurface().request(glass, light);
  }, [loaded, glass, light]);

  useEffect(() => {
    if (!loaded || !isInShell()) return;
    invoke<null>("publish_component_surface", { glass, light, opacity }).catch((error: unknown) =>
      console.error("组件材质联动未同步", error),
    );
  }, [loaded, glass, light, opacity]);

  useEffect(() => {
    if (!root || !isInShell()) return;
    const activate = () => {
      invoke<null>("activate_component_surface").catch((error: unknown) => console.error("组件材质来源未切换", error));
    };
    const events = ["pointerdown", "keydown", "wheel"] as const;
    for (const name of events) root.addEventListener(name, activate, true);
    return () => {
      for (const name of events) root.removeEventListener(name, activate, true);
    };
  }, [root]);
}
