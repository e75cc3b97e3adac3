// The fan's scroll position: wheel gestures, row steps and the glide between
// them. The drawn position is fractional; the counter shows the row nearest
// to it.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  accumulateWheel,
  approachOffset,
  nearest,
  RESTING_INPUT,
  settleWheel,
  stepRow,
  WHEEL_SETTLE_MS,
} from "./scrolling";

export interface FanScroll {
  position: number;
  firstRow: number;
  scrolling: boolean;
  wheel(deltaY: number, deltaMode: number): void;
  step(direction: number): void;
  reset(): void;
}

export function useFanScroll(count: number, reduced: boolean): FanScroll {
  const [position, setPosition] = useState(0);
  const [firstRow, setFirstRow] = useState(0);
  const [scrolling, setScrolling] = useState(false);
  const live = useRef({ position: 0, target: 0, input: RESTING_INPUT, frame: 0, settle: 0, last: 0, count, reduced });
  live.current.count = count;
  live.current.reduced = reduced;

  const show = useCallback((next: number) => {
    live.current.position = next;
    setPosition(next);
    setFirstRow(nearest(next));
  }, []);

  const stop = useCallback(() => {
    cancelAnimationFrame(live.current.frame);
    live.current.frame = 0;
    setScrolling(false);
  }, []);

  const animate = useCallback(() => {
    const state = live.current;
    if (state.reduced) {
      stop();
      state.target = nearest(state.target);
      show(state.target);
      return;
    }
    if (state.frame !== 0) return;
    setScrolling(true);
    state.last = performance.now();
    const tick = (now: number) => {
      const next = approachOffset(state.position, state.target, now - state.last);
      state.last = now;
      show(next);
      if (next === state.target) {
        state.frame = 0;
        setScrolling(false);
      } else {
        state.frame = requestAnimationFrame(tick);
      }
    };
    state.frame = requestAnimationFrame(tick);
  }, [show, stop]);

  const wheel = useCallback(
    (deltaY: number, deltaMode: number) => {
      const state = live.current;
      state.input = accumulateWheel(state.input, state.position, deltaY, deltaMode, state.count);
      state.target = state.input.offset;
      animate();
      clearTimeout(state.settle);
      state.settle = window.setTimeout(() => {
        const settled = settleWheel(state.input, state.count);
        state.input = settled.input;
        state.target = settled.target;
        animate();
      }, WHEEL_SETTLE_MS);
    },
    [animate],
  );

  const step = useCallback(
    (direction: number) => {
      const state = live.current;
      clearTimeout(state.settle);
      const stepped = stepRow(state.target, direction, state.count);
      state.input = stepped.input;
      state.target = stepped.target;
      animate();
    },
    [animate],
  );

  const reset = useCallback(() => {
    const state = live.current;
    stop();
    clearTimeout(state.settle);
    state.target = 0;
    state.input = RESTING_INPUT;
    show(0);
  }, [show, stop]);

  // Reduced motion arriving mid-glide jumps to where the glide was going.
  useEffect(() => {
    if (reduced && live.current.frame !== 0) animate();
  }, [reduced, animate]);

  useEffect(
    () => () => {
      cancelAnimationFrame(live.current.frame);
      clearTimeout(live.current.settle);
    },
    [],
  );

  return { position, firstRow, scrolling, wheel, step, reset };
}
