// What a sleeping tab shows in place of its blocks: that it sleeps, and the
// ways to wake it.
import { useApp, usePage, useT } from "../shell/context";
import type { Tab } from "../../model/types";
import { heldIn, resumable } from "../../model/actions/sleep";
import { act } from "./dispatch";

export function TabAsleep({ tab }: { tab: Tab }) {
  const page = usePage();
  const { t } = useT();
  const position = useApp((s) => s.tabs.findIndex((x) => x.id === tab.id) + 1);
  const agents = (page.config?.agents ?? {}) as Record<string, { resume?: unknown }>;
  const held = heldIn(tab);
  const canResume = resumable(tab, agents).length > 0;
  return (
    <div className="tab-asleep" data-ui="tab asleep">
      <div className="tab-asleep-title">{t("This tab is asleep")}</div>
      <ul>
        {held.map(([id, r]) => (
          <li key={id}>{r.agent ? `${r.agent} · ${r.folder ?? ""}` : (r.folder ?? t("terminal"))}</li>
        ))}
      </ul>
      <div className="ask-buttons">
        <button data-btn="wake" onClick={() => void act(page, `tab.wake:${position}`)}>
          {t("Wake it")}
        </button>
        {canResume && (
          <button data-btn="resume" onClick={() => void act(page, `tab.resume:${position}`)}>
            {t("Wake it and resume the conversations")}
          </button>
        )}
      </div>
    </div>
  );
}
