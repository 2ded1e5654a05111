// A question over the window that the keyboard alone can answer: the first
// button takes the focus, Tab stays inside, Escape takes the way out.
import { useEffect, useRef, type ReactNode } from "react";

export function Modal({
  className,
  label,
  onEscape,
  onShade,
  children,
}: {
  className: string;
  label: string;
  onEscape?: () => void;
  /** A press that begins and ends on the shade itself, at that point. */
  onShade?: (x: number, y: number) => void;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const pressed = useRef(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const first = () => el.querySelector<HTMLElement>("[data-default]") ?? el.querySelector<HTMLElement>("button");
    first()?.focus();
    // A view that takes the focus later (a terminal that has just started)
    // gives it back: the question keeps the keyboard. Another question over
    // the window may take it.
    const keep = (e: FocusEvent) => {
      const target = e.target as Element | null;
      if (target && !el.contains(target) && !target.closest?.(".shade")) first()?.focus();
    };
    document.addEventListener("focusin", keep);
    return () => document.removeEventListener("focusin", keep);
  }, []);
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape" && onEscape) {
      e.preventDefault();
      e.stopPropagation();
      onEscape();
      return;
    }
    if (e.key !== "Tab") return;
    const items = [...(ref.current?.querySelectorAll<HTMLElement>("button:not([disabled]), input:not([disabled])") ?? [])];
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 ? 0 : at + 1;
    e.preventDefault();
    items[next]!.focus();
  };
  return (
    <div
      className="shade"
      onMouseDown={(e) => (pressed.current = e.target === e.currentTarget)}
      onMouseUp={(e) => {
        if (pressed.current && e.target === e.currentTarget) onShade?.(e.clientX, e.clientY);
        pressed.current = false;
      }}
    >
      <div
        className={`float ${className}`}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        ref={ref}
        onKeyDown={onKeyDown}
        onMouseDown={(e) => e.stopPropagation()}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
        }}
      >
        {children}
      </div>
    </div>
  );
}

/** What a close or a quit would lose: what still runs, and what is not saved. */
export function AskLists({ running, unsaved, t }: { running: string[]; unsaved: string[]; t: (k: string) => string }) {
  const list = (title: string, items: string[]) =>
    items.length > 0 && (
      <>
        <p>{title}</p>
        <ul className="ask-list">
          {items.map((x, i) => (
            <li key={i}>{x}</li>
          ))}
        </ul>
      </>
    );
  return (
    <>
      {list(t("Still running:"), running)}
      {list(t("Not saved:"), unsaved)}
    </>
  );
}
