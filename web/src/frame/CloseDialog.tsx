// The question the store raises before a close that would lose work.
import { useEffect } from "react";
import { sleepTabNow } from "../actions/tabs";
import { answerClose, closeState, runningIn, unsavedIn } from "../../model/closing";
import { useApp, usePage, useT } from "../shell/context";
import { AskLists, Modal } from "./Modal";

export function CloseDialog() {
  const page = usePage();
  const { t } = useT();
  const closing = useApp((s) => s.closing);
  const tabs = useApp((s) => s.tabs);
  const agents = useApp((s) => s.agents);
  const unsaved = useApp((s) => s.unsaved);
  const pageAddress = useApp((s) => s.pageAddress);
  const state = closing ? closeState(closing, { tabs, agents, unsaved }) : null;
  useEffect(() => {
    // Nothing left to ask about: a vanished target drops the question, work that ended lets the close go on.
    if (state === "gone") answerClose(page.store, false);
    else if (state === "ended") answerClose(page.store, true);
  }, [state, page.store]);
  if (!closing || state !== "asks") return null;
  const running = runningIn(closing.kind, closing.id, tabs, agents, closing.ids);
  const notSaved = unsavedIn(closing.kind, closing.id, tabs, unsaved, closing.ids, pageAddress);
  const title = closing.sleep
    ? t("Put this tab to sleep?")
    : { block: t("Close this block?"), blocks: t("Close these blocks?"), tab: t("Close this tab?"), tabs: t("Close these tabs?") }[closing.kind];
  const no = () => answerClose(page.store, false);
  const yes = () =>
    answerClose(page.store, true, {
      sleepTab: (tab, shells) => void sleepTabNow(page, tab, shells),
    });
  return (
    <Modal className="close-ask" label={title} onEscape={no}>
      <div className="float-head">{title}</div>
      <AskLists running={running.map((r) => t("{0} in {1}", r.what, r.tab))} unsaved={notSaved.map((u) => u.name)} t={t} />
      <div className="ask-buttons">
        <button className="danger" data-btn="close-yes" onClick={yes}>
          {closing.sleep ? t("Put to sleep") : t("Close")}
        </button>
        <button data-default data-btn="close-no" onClick={no}>
          {t("Cancel")}
        </button>
      </div>
    </Modal>
  );
}
