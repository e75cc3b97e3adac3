// One transient surface (menu, popover, picker) of a page. At most one is
// open in the whole application: opening one claims it under a fresh owner,
// and every surface whose owner differs closes, in this window at once and in
// the others through the native broadcast.
import { useCallback, useEffect, useRef, useState } from "react";
import { nativeWindowEvent, relayNativeEvent } from "../nativeEvents";
import { invoke, isInShell } from "../shell/client";

// Raised by the page itself for its own claims and, for claims of any
// window, from the native broadcast, so every surface of the page listens
// to this one window event.
const SURFACE_EVENT = "transient-surface-opened";

function raiseClaim(owner: unknown): void {
  window.dispatchEvent(new CustomEvent(SURFACE_EVENT, { detail: owner }));
}

// The native broadcast reaches the page through the shared relay; one
// listener per page raises it again as the surface event.
let forwarding = false;

function ensureRelay(): void {
  if (!forwarding) {
    window.addEventListener(nativeWindowEvent(SURFACE_EVENT), (e) => raiseClaim((e as CustomEvent<unknown>).detail));
    forwarding = true;
  }
  relayNativeEvent(SURFACE_EVENT, "菜单同步监听未就绪");
}

type Next<T> = T | null | ((current: T | null) => T | null);

export function useTransientSurface<T>(onEscape?: () => void): [T | null, (next: Next<T>) => void] {
  const hookId = useRef<string>(crypto.randomUUID());
  const [value, setValue] = useState<T | null>(null);
  const current = useRef<T | null>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;

  const update = useCallback((next: Next<T>) => {
    const resolved =
      typeof next === "function" ? (next as (c: T | null) => T | null)(current.current) : next;
    if (Object.is(resolved, current.current)) return;
    current.current = resolved;
    setValue(resolved);
    if (resolved === null || resolved === undefined) return;
    const owner = `${hookId.current}:${crypto.randomUUID()}`;
    // Other surfaces of this page close now, without waiting for the
    // native broadcast to come back.
    raiseClaim(owner);
    if (isInShell()) invoke("claim_transient_surface", { owner }).catch(() => {});
  }, []);

  useEffect(() => {
    if (isInShell()) ensureRelay();
    const close = () => {
      if (current.current === null) return;
      current.current = null;
      setValue(null);
    };
    const onClaim = (e: Event) => {
      const owner = (e as CustomEvent<unknown>).detail;
      if (typeof owner === "string" && owner.startsWith(`${hookId.current}:`)) return;
      close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (current.current === null || e.key !== "Escape" || e.isComposing) return;
      if (e.target instanceof Element && e.target.closest("[data-local-escape]")) return;
      e.preventDefault();
      e.stopPropagation();
      escape.current?.();
      close();
    };
    window.addEventListener(SURFACE_EVENT, onClaim);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener(SURFACE_EVENT, onClaim);
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);

  return [value, update];
}
