// The quick-command panel: what is saved for the block's folder, and a form
// to add one more to the project's list or to the global one.
import { useEffect, useRef, useState } from "react";
import { quickAddRequest, quickListsOf, quickSaved, quickScopes, type QuickKind, type QuickScope } from "../../model/quick";
import { useApp, usePage, useT } from "../shell/context";
import { Modal } from "../frame/Modal";
import { dispatch } from "../chrome/actions";
import { changeQuick } from "./quick";
import "./quick.css";

export function QuickPanel() {
  const open = useApp((s) => s.quickPanel);
  if (!open) return null;
  return <Panel key={open.block} block={open.block} folder={open.folder} />;
}

function Panel({ block, folder }: { block: number; folder: string | null }) {
  const page = usePage();
  const { t } = useT();
  const cache = useApp((s) => s.quick);
  const lists = quickListsOf(cache, folder);
  const scopes = quickScopes(lists);
  const [chosen, setChosen] = useState<QuickScope | null>(null);
  const scope = chosen !== null && scopes.includes(chosen) ? chosen : scopes[0]!;
  const [kind, setKind] = useState<QuickKind>("command");
  const [label, setLabel] = useState("");
  const [line, setLine] = useState("");
  const [enter, setEnter] = useState(true);
  const [failure, setFailure] = useState("");
  const busy = useRef(false);
  const close = () => page.store.getState().closeQuick();

  // A covering view: the terminals below leave the keyboard to it.
  useEffect(() => {
    page.store.getState().veil(1);
    return () => page.store.getState().veil(-1);
  }, [page]);

  const add = async () => {
    const asked = quickAddRequest(label, line, kind, enter);
    if ("error" in asked) return setFailure(t(asked.error));
    if (busy.current) return;
    busy.current = true;
    const failed = await changeQuick(page, folder, { add: { scope, command: asked.command } });
    busy.current = false;
    setFailure(failed ?? "");
    if (failed === null) {
      setLabel("");
      setLine("");
    }
  };
  const remove = async (from: QuickScope, id: string) => setFailure((await changeQuick(page, folder, { remove: { scope: from, id } })) ?? "");
  const run = (id: string) => {
    close();
    dispatch(page, `quick.run:${id}@${block}`);
  };

  const choice = (group: string, value: string, text: string, on: boolean, pick: () => void, translate = true) => (
    <button key={value} type="button" className={`quick-choice${on ? " on" : ""}`} data-id={`quick.${group}:${value}`} aria-pressed={on} onClick={pick}>
      {translate ? t(text) : text}
    </button>
  );

  return (
    <Modal className="quick-panel" label={t("Quick commands")} onEscape={close}>
      <div className="float-head">
        <span>{t("Quick commands")}</span>
      </div>
      <p className="ask-note">{t("A command is typed into the block; a prompt is asked of its agent.")}</p>
      <div className="quick-field">
        <span className="quick-name">{t("Kept for")}</span>
        <div className="quick-choices" role="group" aria-label={t("Kept for")}>
          {scopes.includes("project") &&
            choice("scope", "project", lists.name ?? "This project", scope === "project", () => setChosen("project"), lists.name === null)}
          {choice("scope", "global", "Global", scope === "global", () => setChosen("global"))}
        </div>
      </div>
      <div className="quick-field">
        <span className="quick-name">{t("Kind")}</span>
        <div className="quick-choices" role="group" aria-label={t("Kind")}>
          {choice("kind", "command", "Command", kind === "command", () => setKind("command"))}
          {choice("kind", "prompt", "Prompt", kind === "prompt", () => setKind("prompt"))}
        </div>
      </div>
      <label className="quick-field">
        <span className="quick-name">{t("Name in the menu")}</span>
        <input data-default className="quick-label" value={label} spellCheck={false} onChange={(e) => setLabel(e.target.value)} />
      </label>
      <label className="quick-field">
        <span className="quick-name">{t(kind === "prompt" ? "What to ask the agent" : "What to type into the block")}</span>
        <input
          className="quick-line"
          value={line}
          spellCheck={false}
          onChange={(e) => setLine(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
            e.preventDefault();
            void add();
          }}
        />
      </label>
      {kind === "command" && (
        <label className="quick-enter">
          <input type="checkbox" checked={enter} onChange={(e) => setEnter(e.target.checked)} />
          <span>{t("Press Enter after typing it")}</span>
        </label>
      )}
      <div className="quick-failure" role="status">
        {failure}
      </div>
      <div className="quick-saved">
        <div className="quick-name">{t("Saved")}</div>
        <ul>
          {quickSaved(lists).map(({ scope: from, entry }) => (
            <li key={`${from}:${entry.id}`} className="quick-row" data-scope={from}>
              <span className="quick-kind">{t(entry.kind === "prompt" ? "Prompt" : "Command")}</span>
              <button type="button" className="quick-run" data-id={`quick.run:${entry.id}`} title={entry.text} onClick={() => run(entry.id)}>
                {entry.label}
              </button>
              <button
                type="button"
                className="quick-remove"
                data-id={`quick.remove:${entry.id}`}
                aria-label={t("Remove")}
                title={t("Remove")}
                onClick={() => void remove(from, entry.id)}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
      </div>
      <div className="ask-buttons">
        <button type="button" data-id="quick.close" onClick={close}>
          {t("Done")}
        </button>
        <button type="button" data-id="quick.save" className="primary" onClick={() => void add()}>
          {t("Add")}
        </button>
      </div>
    </Modal>
  );
}
