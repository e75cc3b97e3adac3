// Runs tasks one after another in the order they were queued; each starts
// once the previous has ended, whether it succeeded or failed.
export interface Chain {
  run<T>(task: () => Promise<T>): Promise<T>;
  // Resolves once every task queued so far has ended.
  idle(): Promise<void>;
}

export function createChain(): Chain {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    run(task) {
      const next = tail.then(task, task);
      tail = next.catch(() => undefined);
      return next;
    },
    async idle() {
      let seen: Promise<unknown>;
      do {
        seen = tail;
        await seen;
      } while (seen !== tail);
    },
  };
}
