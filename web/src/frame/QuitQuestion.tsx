// The quit question, in the one window the core asked.
import { usePage, useT } from "../shell/context";
import { AskLists, Modal } from "./Modal";

interface Item {
  tab?: string;
  block?: number;
  what?: string;
  name?: string;
}

const line = (x: unknown, t: (k: string, ...v: unknown[]) => string): string => {
  const i = (x ?? {}) as Item;
  if (i.what && i.tab) return t("{0} in {1}", i.what, i.tab);
  return String(i.what ?? i.name ?? (typeof x === "string" ? x : JSON.stringify(x)));
};

export function QuitQuestion() {
  const page = usePage();
  const { t } = useT();
  const lists = page.leaving;
  if (!lists) return null;
  const stay = () => void page.answerLeaving(false);
  return (
    <Modal className="quit-ask" label={t("Quit sorvin?")} onEscape={stay}>
      <div className="float-head">{t("Quit sorvin?")}</div>
      <AskLists running={lists.busy.map((x) => line(x, t))} unsaved={lists.unsaved.map((x) => line(x, t))} t={t} />
      <div className="ask-buttons">
        <button className="danger" data-btn="quit-yes" onClick={() => void page.answerLeaving(true)}>
          {t("Quit")}
        </button>
        {lists.unsaved.length > 0 && (
          <button data-btn="quit-save" onClick={() => void page.commandQuiet("leaving_save_all", {})}>
            {t("Save all")}
          </button>
        )}
        <button data-default data-btn="quit-no" onClick={stay}>
          {t("Stay")}
        </button>
      </div>
    </Modal>
  );
}
