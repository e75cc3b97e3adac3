// The glass of an auxiliary page: the window's material styles the page, and
// the page tells the native side where its glass elements are, following
// them through transitions and animations. Answers whether the native glass
// has taken a report made under `key`.
import { useLayoutEffect, useState } from "react";
import { onNativeEvent } from "../nativeEvents";
import { invoke, isInShell } from "../shell/client";
import { glassElements, measureRegions, type SurfaceRegion } from "./measureRegions";
import "./surface.css";

export interface SurfaceMaterial {
  componentId: string | null;
  glass: boolean;
  light: boolean;
  opacity: number;
  revision: number;
}

interface SurfaceReport {
  revision: number;
  regions: SurfaceRegion[];
}

declare global {
  interface Window {
    __feskSurfaceMaterial?: SurfaceMaterial;
  }
}

// Measuring goes on for this long after anything that may move glass.
const FOLLOW_MS = 450;

// Also the tint of a component widget's own background, so an auxiliary
// window shows the tint of its source widget.
export function surfaceAlpha(light: boolean, opacity: number): number {
  return light ? 0.06 + opacity * 0.45 : 0.035 + opacity * 0.38;
}

function styleRoot(material: SurfaceMaterial): void {
  const root = document.documentElement;
  root.setAttribute("data-fesk-surface", material.glass ? "glass" : "original");
  root.setAttribute("data-fesk-surface-light", String(material.light));
  root.setAttribute("data-fesk-surface-backend", /mac/i.test(navigator.platform) ? "appkit" : "css");
  root.style.setProperty("--surface-rgb", material.light ? "250 247 241" : "9 18 30");
  root.style.setProperty("--surface-alpha", String(surfaceAlpha(material.light, material.opacity)));
}

function isMaterial(value: unknown): value is SurfaceMaterial {
  return typeof value === "object" && value !== null && typeof (value as SurfaceMaterial).revision === "number";
}

export function useSurfaceMaterial(key = "", taskId?: string): boolean {
  const [readyKey, setReadyKey] = useState<string | null>(null);

  useLayoutEffect(() => {
    if (!isInShell()) {
      setReadyKey(key);
      return;
    }
    let alive = true;
    let material: SurfaceMaterial | null = null;
    let pending: SurfaceReport | null = null;
    let lastReport = "";
    let sending = false;
    let frameRequest = 0;
    let deadline = 0;
    const observed = new Set<HTMLElement>();

    const schedule = () => {
      deadline = performance.now() + FOLLOW_MS;
      if (frameRequest === 0) frameRequest = requestAnimationFrame(frame);
    };
    const sizes = new ResizeObserver(schedule);
    const structure = new MutationObserver(schedule);

    const apply = (next: unknown) => {
      if (!alive || !isMaterial(next)) return;
      if (material && next.revision < material.revision) return;
      material = next;
      window.__feskSurfaceMaterial = next;
      styleRoot(next);
      cancelAnimationFrame(frameRequest);
      frameRequest = 0;
      frame();
      schedule();
    };

    // Reports made while a call is out replace each other: only the newest
    // is sent next.
    const send = async () => {
      if (sending) return;
      sending = true;
      try {
        while (pending && alive) {
          const report = pending;
          pending = null;
          const accepted = await invoke<boolean>("set_surface_regions", report);
          if (!alive) break;
          if (accepted === true) {
            if (material?.revision === report.revision) setReadyKey(key);
          } else if (accepted === false) {
            // Stale: the material moved on natively. Read it again; applying
            // it measures and reports under the new revision.
            lastReport = "";
            apply(await invoke<SurfaceMaterial>("get_surface_material"));
          }
        }
      } catch (error) {
        console.error("关联界面材质未应用", error);
      } finally {
        sending = false;
      }
    };

    function frame() {
      frameRequest = 0;
      if (!alive || !material) return;
      const elements = new Set(glassElements());
      for (const element of observed) {
        if (!elements.has(element)) {
          sizes.unobserve(element);
          observed.delete(element);
        }
      }
      for (const element of elements) {
        if (!observed.has(element)) {
          sizes.observe(element);
          observed.add(element);
        }
      }
      const report: SurfaceReport = { revision: material.revision, regions: material.glass ? measureRegions() : [] };
      const text = JSON.stringify(report);
      if (text !== lastReport) {
        lastReport = text;
        pending = report;
        void send();
      }
      if (performance.now() < deadline) frameRequest = requestAnimationFrame(frame);
    }

    const stopListening = onNativeEvent<SurfaceMaterial>("surface-material-changed", apply);
    if (window.__feskSurfaceMaterial) apply(window.__feskSurfaceMaterial);
    const read =
      taskId !== undefined
        ? invoke<SurfaceMaterial>("bind_task_surface", { taskId })
        : invoke<SurfaceMaterial>("get_surface_material");
    read.then(apply, (error: unknown) => console.error("关联材质读取失败", error));
    structure.observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["class", "style", "data-phase", "hidden"],
    });
    window.addEventListener("resize", schedule);
    document.addEventListener("transitionrun", schedule, true);
    document.addEventListener("animationstart", schedule, true);

    return () => {
      alive = false;
      stopListening();
      cancelAnimationFrame(frameRequest);
      sizes.disconnect();
      structure.disconnect();
      window.removeEventListener("resize", schedule);
      document.removeEventListener("transitionrun", schedule, true);
      document.removeEventListener("animationstart", schedule, true);
    };
  }, [key, taskId]);

  return readyKey === key;
}
