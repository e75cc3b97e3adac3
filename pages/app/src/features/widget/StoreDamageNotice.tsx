// The main window's notice of a damaged database: start-up found the data
// file failing its integrity check, copied it aside as it was and went on
// with it, so the user is told where the copy and the backups are, and can
// open the folder that holds them, before they write more into it.
import { useEffect, useState } from "react";
import type { PageApi } from "../../shared/pageApi";
import type { StoreDamage } from "../../shared/records";
import { failureText } from "../../shared/shell/failureText";

// Read once as the main window's page opens; other widgets never ask.
export function useStoreDamage(api: PageApi, main: boolean) {
  const [damage, setDamage] = useState<StoreDamage | null>(null);
  useEffect(() => {
    if (!main) return;
    let live = true;
    // Refused only while an update installs, which the page shows itself.
    api
      .storeDamage()
      .then((found) => live && setDamage(found))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [api, main]);
  return { damage, dismiss: () => setDamage(null) };
}

interface StoreDamageNoticeProps {
  api: PageApi;
  damage: StoreDamage;
  onDismiss(): void;
}

export function StoreDamageNotice({ api, damage, onDismiss }: StoreDamageNoticeProps) {
  const [revealError, setRevealError] = useState("");
  return (
    <div className="store-damage" role="alert" onClick={(event) => event.stopPropagation()}>
      <p className="store-damage-text">{damage.message}</p>
      {revealError && <p className="store-damage-error">{revealError}</p>}
      <div className="store-damage-actions">
        <button
          type="button"
          onClick={() => {
            setRevealError("");
            api.revealStorage().catch((error: unknown) => setRevealError(failureText(error)));
          }}
        >
          显示数据文件夹
        </button>
        <button type="button" onClick={onDismiss}>
          知道了
        </button>
      </div>
    </div>
  );
}
