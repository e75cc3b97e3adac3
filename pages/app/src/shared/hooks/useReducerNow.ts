// A page's state kept by a reducer, for pages whose timers, native events,
// pointer and key handlers act between renders: `dispatch` applies an action
// at once, so `read` answers the state the last action left (a handler that
// dispatches twice sees its first action), and the page renders from it. An
// action the reducer leaves the state alone for renders nothing; one that
// `quiet` names changes nothing drawn and renders nothing by itself.
import { useReducer, useState } from "react";

export function useReducerNow<S, A>(
  reducer: (state: S, action: A) => S,
  init: () => S,
  quiet?: (action: A) => boolean,
): [S, (action: A) => void, () => S] {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [port] = useState(() => {
    let current = init();
    return {
      read: () => current,
      dispatch(action: A) {
        const next = reducer(current, action);
        if (next === current) return;
        current = next;
        if (!quiet?.(action)) rerender();
      },
    };
  });
  return [port.read(), port.dispatch, port.read];
}
