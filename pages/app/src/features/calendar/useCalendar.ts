// The calendar window's life: reading the holiday snapshot and following
// `calendar-updated`, renewing today, closing on Escape or an outside
// click, and the refresh and notice links of the footer.
import { useCallback, useEffect, useReducer, useRef, type MouseEvent } from "react";
import { todayInShanghai } from "../../shared/date-field/dateRules";
import { usePanelDismiss } from "../../shared/hooks/usePanelDismiss";
import { fadeOutThen } from "../../shared/motion/motion";
import { onNativeEvent } from "../../shared/nativeEvents";
import { isInShell } from "../../shared/shell/client";
import { getCurrentWindow } from "../../shared/shell/window";
import { calendarApi } from "./api";
import { isSnapshot, type CalendarSnapshot } from "./calendarModel";
import { calendarReducer, CLOSE_FAILED, initialCalendar, REFRESH_FAILED } from "./calendarState";
import { failureText } from "../../shared/shell/failureText";

const TODAY_RENEWAL_MS = 60_000;

// Every read of the page while one `calendar_snapshot` call is out gets that
// same call's answer.
let pendingRead: Promise<CalendarSnapshot> | null = null;
function readSnapshot(): Promise<CalendarSnapshot> {
  pendingRead ??= calendarApi
    .snapshot()
    .then((answer) => {
      if (!isSnapshot(answer)) throw new Error("not a calendar snapshot");
      return answer;
    })
    .finally(() => {
      pendingRead = null;
    });
  return pendingRead;
}

export function useCalendar() {
  const [state, dispatch] = useReducer(calendarReducer, undefined, () => initialCalendar(todayInShanghai()));
  // A snapshot read or refresh applies only while no later snapshot came.
  const generation = useRef(0);
  const alive = useRef(true);
  const closing = useRef(false);
  const refreshRunning = useRef(false);
  const detailsShown = useRef(state.detailsOpen);
  detailsShown.current = state.detailsOpen;

  const load = useCallback(async () => {
    const ticket = ++generation.current;
    try {
      const snapshot = await readSnapshot();
      if (!alive.current || ticket !== generation.current) return;
      dispatch({ type: "snapshot", snapshot, clearsMessage: true });
    } catch {
      if (!alive.current || ticket !== generation.current) return;
      dispatch({ type: "readFailed" });
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    if (!isInShell()) {
      return () => void (alive.current = false);
    }
    const stop = onNativeEvent<unknown>("calendar-updated", (payload) => {
      if (!isSnapshot(payload)) return void load();
      generation.current += 1;
      dispatch({ type: "snapshot", snapshot: payload, clearsMessage: true });
    });
    return () => {
      alive.current = false;
      stop();
    };
  }, [load]);

  useEffect(() => {
    const renew = () => dispatch({ type: "today", today: todayInShanghai() });
    const timer = setInterval(renew, TODAY_RENEWAL_MS);
    window.addEventListener("focus", renew);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", renew);
    };
  }, []);

  const close = useCallback(async () => {
    if (closing.current || !isInShell()) return;
    closing.current = true;
    try {
      await fadeOutThen(() => getCurrentWindow().close());
    } catch {
      dispatch({ type: "message", text: CLOSE_FAILED });
      closing.current = false;
    }
  }, []);

  usePanelDismiss(() => {
    if (detailsShown.current) dispatch({ type: "closeDetails" });
    else return close();
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing) return;
      event.preventDefault();
      void close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);

  const refresh = async () => {
    if (refreshRunning.current || state.snapshot.updating) return;
    refreshRunning.current = true;
    const ticket = ++generation.current;
    dispatch({ type: "refreshing", on: true });
    try {
      const answer = await calendarApi.refresh(state.shown.year);
      const snapshot = isSnapshot(answer) ? answer : await readSnapshot();
      if (alive.current && ticket === generation.current) dispatch({ type: "snapshot", snapshot, clearsMessage: false });
    } catch {
      if (alive.current && ticket === generation.current) dispatch({ type: "message", text: REFRESH_FAILED });
    } finally {
      refreshRunning.current = false;
      if (alive.current) dispatch({ type: "refreshing", on: false });
    }
  };

  const openNotice = (event: MouseEvent, url: string) => {
    if (!isInShell()) return;
    event.preventDefault();
    calendarApi.openOutside(url).catch((error: unknown) => dispatch({ type: "message", text: failureText(error) }));
  };

  return { state, dispatch, close, refresh, openNotice };
}
