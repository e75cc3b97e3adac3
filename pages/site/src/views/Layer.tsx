import { createContext, useContext, useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";

// Open layers, the topmost last. Only the topmost takes input: everything
// else on the page is inert while it is open.
const stack: HTMLElement[] = [];

function refreshInert() {
  const top = stack.at(-1);
  for (const child of Array.from(document.body.children)) {
    if (child instanceof HTMLElement) child.inert = top !== undefined && child !== top;
  }
}

// True while a closed surface shows its last content on the way out: it
// takes no focus and no input.
export const LeavingContext = createContext(false);

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
}

interface Props {
  label: string;
  className?: string;
  variant?: "dialog" | "panel" | "drawer" | "prompt";
  onBackdrop?: () => void;
  children: ReactNode;
}

export function Layer({ label, className = "", variant = "dialog", onBackdrop, children }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const leaving = useContext(LeavingContext);

  useLayoutEffect(() => {
    if (leaving) return;
    const layer = ref.current!;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    stack.push(layer);
    refreshInert();
    (layer.querySelector<HTMLElement>("[data-autofocus]") ?? focusables(layer)[0])?.focus();
    return () => {
      stack.splice(stack.indexOf(layer), 1);
      refreshInert();
      const back = previous?.isConnected ? previous : document.querySelector<HTMLElement>("[data-brand]");
      back?.focus();
    };
  }, [leaving]);

  const trapTab = (e: React.KeyboardEvent) => {
    if (e.key !== "Tab") return;
    const items = focusables(ref.current!);
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div
      ref={ref}
      className={`layer layer-${variant} ${leaving ? "leaving" : ""}`}
      aria-hidden={leaving || undefined}
      onKeyDown={trapTab}
    >
      <div className="backdrop" onClick={onBackdrop} />
      <section role="dialog" aria-modal="true" aria-label={label} className={`sheet sheet-${variant} ${className}`}>
        {children}
      </section>
    </div>,
    document.body,
  );
}

export function SheetHeader({ eyebrow, title, titleHint, closeLabel, onClose }: {
  eyebrow: string;
  title: string;
  titleHint?: string;
  closeLabel: string;
  onClose: () => void;
}) {
  return (
    <header className="sheet-header">
      <div>
        <p className="eyebrow">{eyebrow}</p>
        <h2 title={titleHint}>{title}</h2>
      </div>
      <button type="button" className="icon-button" aria-label={closeLabel} title={closeLabel} onClick={onClose}>
        ×
      </button>
    </header>
  );
}
