// The one relay from native events to window events. A page holds at most
// one native subscription per event name however many of its parts listen:
// the relay re-dispatches each payload as the window event
// `fesk-native:{name}`, which never crosses windows.
import { listen } from "./shell/client";

declare global {
  interface Window {
    // Event name to the pending or done native subscription of this page.
    __feskNativeEvents?: Map<string, Promise<() => void>>;
  }
}

export function nativeWindowEvent(name: string): string {
  return `fesk-native:${name}`;
}

// Subscribes this page to the native event `name` unless it already is. A
// failed subscription is forgotten, so the next call tries again, and is
// written to the console as `failureText` with the error. The subscription
// stays for the life of the page.
export function relayNativeEvent(name: string, failureText = `原生事件监听未就绪：${name}`): void {
  const subscriptions = (window.__feskNativeEvents ??= new Map());
  if (subscriptions.has(name)) return;
  const subscription = listen<unknown>(name, (event) => {
    window.dispatchEvent(new CustomEvent(nativeWindowEvent(name), { detail: event.payload }));
  });
  subscriptions.set(name, subscription);
  subscription.catch((error: unknown) => {
    if (subscriptions.get(name) === subscription) subscriptions.delete(name);
    console.error(failureText, error);
  });
}

// Calls `handler` with the payload of every native event `name`; the answered
// function removes only this handler.
export function onNativeEvent<T>(name: string, handler: (payload: T) => void): () => void {
  const windowEvent = nativeWindowEvent(name);
  const listener = (event: Event) => handler((event as CustomEvent<T>).detail);
  window.addEventListener(windowEvent, listener);
  relayNativeEvent(name);
  return () => window.removeEventListener(windowEvent, listener);
}

// The pending or settled native subscription of `name`, if this page holds one.
export function nativeSubscription(name: string): Promise<() => void> | undefined {
  return window.__feskNativeEvents?.get(name);
}

// A native subscription's own failure, which the relay only writes to the
// console: the error, or null once it is in place or when there is none.
export function subscriptionFailure(name: string): Promise<unknown> {
  return nativeSubscription(name)?.then(() => null, (error: unknown) => error) ?? Promise.resolve(null);
}
