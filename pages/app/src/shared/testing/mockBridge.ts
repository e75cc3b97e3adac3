// The shell bridge as page tests see it: every command resolves with null
// unless a test says otherwise, and every subscription is kept so that a
// test can deliver native events to it.
import { vi, type Mock } from "vitest";
import type { ShellBridge, ShellEvent } from "../shell/client";

type Handler = (event: ShellEvent<unknown>) => unknown;

export interface MockBridge {
  invoke: Mock<(cmd: string, args: object) => Promise<unknown>>;
  subscribe: Mock<(event: string, handler: Handler) => Promise<() => void>>;
  // Delivers a native event to this page's current subscribers and settles
  // once every handler has.
  fire(event: string, payload?: unknown): Promise<void>;
  // The arguments of every call of `cmd`, in call order.
  argsOf(cmd: string): unknown[];
}

export function installMockBridge(label = "main"): MockBridge {
  const handlers = new Map<string, Set<Handler>>();
  const invoke = vi.fn((_cmd: string, _args: object) => Promise.resolve<unknown>(null));
  const subscribe = vi.fn((event: string, handler: Handler) => {
    const set = handlers.get(event) ?? new Set();
    handlers.set(event, set.add(handler));
    return Promise.resolve(() => void set.delete(handler));
  });
  window.__QV_SHELL__ = { label, invoke, subscribe } satisfies ShellBridge;
  return {
    invoke,
    subscribe,
    fire: async (event, payload = null) => {
      await Promise.all([...(handlers.get(event) ?? [])].map((handler) => handler({ event, payload })));
    },
    argsOf: (cmd) => invoke.mock.calls.filter(([name]) => name === cmd).map(([, args]) => args),
  };
}

// Leaves the page outside the shell, with no native relay or panel
// registration left from an earlier test.
export function removeMockBridge(): void {
  delete window.__QV_SHELL__;
  delete window.__feskNativeEvents;
  delete window.__nimbrettPanelDismiss;
}
