import { useLayoutEffect, useRef, useState } from "react";
import { useStore } from "../frame/context";

const EASING = "cubic-bezier(.16,1,.3,1)";

// A titled list that opens and closes with a short height animation.
export function Disclosure({ title, count, children, open: initiallyOpen = false }: {
  title: string;
  count?: number;
  open?: boolean;
  children: React.ReactNode;
}) {
  const [{ reduceMotion }] = useStore();
  const [open, setOpen] = useState(initiallyOpen);
  const body = useRef<HTMLDivElement>(null);
  const first = useRef(true);

  useLayoutEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const element = body.current;
    if (!element || reduceMotion) return;
    const height = `${element.scrollHeight}px`;
    element.animate(open ? [{ height: "0px" }, { height }] : [{ height }, { height: "0px" }], {
      duration: 180,
      easing: EASING,
    });
  }, [open, reduceMotion]);

  return (
    <div className={`disclosure ${open ? "open" : ""}`}>
      <button type="button" className="disclosure-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>{title}</span>
        {count !== undefined && <span className="count">{count}</span>}
      </button>
      <div ref={body} className="disclosure-body" hidden={!open}>
        {children}
      </div>
    </div>
  );
}

export function TextList({ items }: { items: string[] }) {
  return (
    <ul className="text-list">
      {items.map((item, i) => (
        <li key={i}>{item}</li>
      ))}
    </ul>
  );
}
