// The update panel's side of the self-update: it takes statuses from events
// and reads, newest revision only, and starts one command at a time, reading
// the status again after each. Answers that arrive once the panel is gone
// change nothing.
import { detailApi } from "./api";
import { acceptsStatus, type UpdateStatus } from "./updatePanel";

export type UpdateFeed = ReturnType<typeof updateFeed>;

// `show` gets each status taken, `showError` the failure text to show ("" to
// clear it), `showRunning` whether a command runs.
export function updateFeed(
  show: (status: UpdateStatus) => void,
  showError: (text: string) => void,
  showRunning: (running: boolean) => void,
) {
  let live = false;
  let lastRevision = -1;
  // Set in the same moment as the click, before React renders again.
  let running = false;

  const fail = (failure: unknown) => {
    if (live) showError(String(failure));
  };
  const take = (next: UpdateStatus | null | undefined) => {
    if (!live || !acceptsStatus(lastRevision, next)) return;
    lastRevision = next.revision;
    show(next);
  };
  const reread = async () => {
    try {
      const answer = await detailApi.updateStatus();
      if (!answer) throw "更新状态暂不可用";
      take(answer);
    } catch (failure) {
      fail(failure);
    }
  };

  return {
    take,
    reread,
    // Whether the panel is up to take answers.
    live: (up: boolean) => void (live = up),
    fail,
    async run(command: () => Promise<unknown>) {
      if (running) return;
      running = true;
      showRunning(true);
      showError("");
      try {
        await command();
      } catch (failure) {
        fail(failure);
      } finally {
        running = false;
        if (live) showRunning(false);
        await reread();
      }
    },
    // Outside the one-command rule: it has to work while the download runs.
    cancelDownload: () => void detailApi.updateCancelDownload().catch(fail),
  };
}
