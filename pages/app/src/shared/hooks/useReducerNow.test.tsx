import { act, render } from "@testing-library/react";
import { expect, it } from "vitest";
import { useReducerNow } from "./useReducerNow";

type Action = { type: "type"; text: string } | { type: "save" };
// A change to the same text keeps the state itself.
const reducer = (s: { text: string; saves: number }, a: Action) =>
  a.type === "save" ? { ...s, saves: s.saves + 1 } : a.text === s.text ? s : { ...s, text: a.text };

it("reads each action at once, renders a quiet one with the next render, and an unchanged state not at all", () => {
  let renders = 0;
  let port!: { dispatch: (a: Action) => void; read: () => { text: string; saves: number } };
  function Page() {
    const [state, dispatch, read] = useReducerNow(reducer, () => ({ text: "", saves: 0 }), (a) => a.type === "type");
    port = { dispatch, read };
    renders += 1;
    return <p>{`${state.text}/${state.saves}`}</p>;
  }
  const { container } = render(<Page />);
  const before = renders;
  act(() => port.dispatch({ type: "type", text: "买" }));
  expect(port.read().text).toBe("买");
  expect(renders).toBe(before);
  act(() => port.dispatch({ type: "save" }));
  expect(container.textContent).toBe("买/1");
  const after = renders;
  act(() => port.dispatch({ type: "type", text: "买" }));
  expect(renders).toBe(after);
});
