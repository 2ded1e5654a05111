// "What's new": the shipped change notes, once after an update or on request.
import { useEffect, useState } from "react";
import { readNotes, type NoteBlock, type Piece } from "../../model/notes";
import { usePage, useT } from "../shell/context";
import { Modal } from "./Modal";

function Pieces({ list }: { list: Piece[] }) {
  return (
    <>
      {list.map((p, i) => (p.kind === "bold" ? <b key={i}>{p.text}</b> : p.kind === "code" ? <code key={i}>{p.text}</code> : <span key={i}>{p.text}</span>))}
    </>
  );
}

function Block({ b }: { b: NoteBlock }) {
  switch (b.kind) {
    case "version":
      return (
        <h3 className="changes-version">
          <Pieces list={b.pieces} />
        </h3>
      );
    case "paragraph":
      return (
        <p>
          <Pieces list={b.pieces} />
        </p>
      );
    case "list":
      return (
        <ul>
          {b.items.map((it, i) => (
            <li key={i}>
              <Pieces list={it} />
            </li>
          ))}
        </ul>
      );
    case "code":
      return <pre>{b.text}</pre>;
  }
}

export function Changes() {
  const page = usePage();
  const { t } = useT();
  const open = page.changesOpen;
  const [notes, setNotes] = useState<NoteBlock[]>([]);
  const [version, setVersion] = useState("");
  useEffect(() => {
    if (!open) return;
    let live = true;
    page.commandQuiet("changes_text", { language: page.lang.code }).then((text) => live && setNotes(readNotes(typeof text === "string" ? text : "")));
    page.invokeQuiet<string>("plugin:app|version").then((v) => live && setVersion(typeof v === "string" ? v : ""));
    return () => {
      live = false;
    };
  }, [open, page]);
  if (!open) return null;
  const close = () => void page.closeChanges();
  // One click both closes the notes and presses the tab-bar button under it.
  const shade = (x: number, y: number) => {
    const under = document.elementsFromPoint(x, y).find((el) => !el.closest(".shade"));
    const button = under?.closest(".tabbar button") as HTMLElement | null | undefined;
    close();
    button?.click();
  };
  return (
    <Modal className="changes" label={t("What's new")} onEscape={close} onShade={shade}>
      <div className="float-head changes-head" data-testid="changes">
        <span>
          {t("What's new")} · {t("Version {0}", version)}
        </span>
        <button title={t("Close")} data-btn="changes-close" onClick={close}>
          ✕
        </button>
      </div>
      <div className="changes-body">
        {notes.map((b, i) => (
          <Block b={b} key={i} />
        ))}
      </div>
    </Modal>
  );
}
