// The find bar over a terminal block: each change searches at once, Return
// searches on, Shift+Return back, Escape closes and hands the keys back.

import { useEffect, useRef, useState } from "react";
import { terminals } from "./registry";
import { t } from "./words";

export function FindBar({ block, onFound, onClose }: { block: number; onFound?: (text: string, found: number) => void; onClose: () => void }) {
  const field = useRef<HTMLInputElement>(null);
  const [text, setText] = useState("");
  const [found, setFound] = useState(true);
  useEffect(() => field.current?.focus(), []);

  const search = (value: string, back = false) => {
    const find = terminals.get(block)?.find;
    if (!value) {
      find?.clear();
      setFound(true);
      onFound?.("", 0);
      return;
    }
    const hit = find ? (back ? find.previous(value) : find.next(value)) : false;
    setFound(hit);
    onFound?.(value, hit ? 1 : 0);
  };
  const close = () => {
    terminals.get(block)?.find.clear();
    onClose();
    terminals.get(block)?.terminal.focus();
  };
  return (
    <div className="find-bar" data-block={block}>
      <input
        ref={field}
        className="find-field"
        placeholder={t("Find")}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          search(e.target.value);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            search(text, e.shiftKey);
          } else if (e.key === "Escape") {
            e.preventDefault();
            close();
          }
        }}
      />
      {text && !found && <span className="find-none">{t("no matches")}</span>}
      <button type="button" className="find-close" title={t("Close")} onClick={close}>
        ×
      </button>
    </div>
  );
}
