// The page's motion choice and glass material on the document: the system
// setting, the saved and previewed appearance from the native side, and the
// surface material record.
import { messageOf, request } from "../api";
import { applyPreview, applySaved, motionReduced, type MotionState } from "../logic/motion";
import { readSurfaceRecord, surfaceAccepted, surfaceMarks } from "../logic/surface";

declare global {
  interface Window {
    __feskSurfaceMaterial?: unknown;
  }
}

export class Appearance {
  // Appearance events seen so far: a snapshot read that began before one
  // must not override it with the saved choice it carries.
  events = 0;
  private motion: MotionState = { system: false, saved: false, preview: null };
  private surfaceRevision: number | null = null;

  constructor(
    private readonly reduced: () => boolean,
    private readonly onReduce: (reduce: boolean) => void,
  ) {}

  watchMotion() {
    const system = window.matchMedia?.("(prefers-reduced-motion: reduce)");
    this.motion.system = system?.matches ?? false;
    system?.addEventListener("change", (e) => this.update({ ...this.motion, system: e.matches }));
    this.update(this.motion);
    window.addEventListener("fesk-saved-appearance", (e) => {
      this.events += 1;
      this.update(applySaved(this.motion, (e as CustomEvent).detail));
    });
    window.addEventListener("fesk-preview-appearance", (e) => {
      this.events += 1;
      this.update(applyPreview(this.motion, (e as CustomEvent).detail));
    });
  }

  // The saved choice as a snapshot carries it.
  adoptSaved(reduce: boolean) {
    this.update({ ...this.motion, saved: reduce });
  }

  private update(next: MotionState) {
    this.motion = next;
    const reduce = motionReduced(next);
    document.documentElement.dataset.feskMotion = reduce ? "reduce" : "full";
    if (reduce === this.reduced()) return;
    if (reduce) for (const animation of document.getAnimations?.() ?? []) animation.cancel();
    this.onReduce(reduce);
    window.dispatchEvent(new CustomEvent("fesk-motion-change", { detail: { reduceMotion: reduce } }));
  }

  private applySurface(value: unknown): boolean {
    const record = readSurfaceRecord(value);
    if (!record) return false;
    if (!surfaceAccepted(this.surfaceRevision, record)) return true;
    this.surfaceRevision = record.revision;
    const marks = surfaceMarks(record);
    const root = document.documentElement;
    root.dataset.feskSurface = marks.surface;
    root.dataset.feskSurfaceLight = marks.light;
    root.style.setProperty("--surface-rgb", marks.rgb);
    root.style.setProperty("--surface-alpha", marks.alpha);
    return true;
  }

  syncSurface() {
    if (window.__feskSurfaceMaterial) this.applySurface(window.__feskSurfaceMaterial);
    window.addEventListener("fesk-surface-material", (e) => this.applySurface((e as CustomEvent).detail));
    request<unknown>("GET", "/api/ui/surface-material", "材质读取失败").then(
      (record) => {
        if (!this.applySurface(record)) console.error("管理中心材质同步失败", "材质读取失败");
      },
      (error) => console.error("管理中心材质同步失败", messageOf(error, "材质读取失败")),
    );
  }
}
