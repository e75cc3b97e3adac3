import { createContext, useContext, useSyncExternalStore } from "react";
import type { Management, State } from "./store";

export const StoreContext = createContext<Management | null>(null);

export function useStore(): [State, Management] {
  const store = useContext(StoreContext);
  if (!store) throw new Error("StoreContext missing");
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return [state, store];
}
