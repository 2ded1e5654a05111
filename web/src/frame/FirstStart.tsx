// The first start's questions: how the person works, and where work is kept.
import { useEffect, useState } from "react";
import { PROFILES, tildeOf } from "../../model/firstStart";
import { act } from "../actions/dispatch";
import { usePage, useT } from "../shell/context";
import { Modal } from "./Modal";

export function ProfileQuestion() {
  const page = usePage();
  const { t } = useT();
  const [shown, setShown] = useState(0);
  const ask = page.profileAsk;
  const veil = page.store.getState().veil;
  useEffect(() => {
    if (!ask) return;
    veil(1);
    return () => veil(-1);
  }, [ask, veil]);
  useEffect(() => {
    if (!ask || shown >= PROFILES.length) return;
    const timer = setTimeout(() => setShown((n) => n + 1), 70);
    return () => clearTimeout(timer);
  }, [ask, shown]);
  if (!ask) return null;
  const set = Boolean(page.config?.settings.profile);
  return (
    <Modal className="profile-ask" label={t("Choose how you work")} onEscape={set ? () => page.closeProfile() : undefined}>
      <div className="float-head">{t("Choose how you work")}</div>
      <p className="ask-note">{t("You can change this later from the application menu.")}</p>
      <div className="profile-cards">
        {PROFILES.map((p, i) => (
          <button
            key={p.name}
            className={`profile-card${i < shown ? " in" : ""}`}
            data-profile={p.name}
            onClick={() => void act(page, `profile.set:${p.name}`)}
          >
            <span className="profile-title">{t(p.title)}</span>
            <span className="profile-about">{p.name === "programmer" ? "// " + t(p.about) : t(p.about)}</span>
          </button>
        ))}
      </div>
      {set && (
        <div className="ask-buttons">
          <button data-btn="profile-close" onClick={() => page.closeProfile()}>
            {t("Close")}
          </button>
        </div>
      )}
    </Modal>
  );
}

export function FolderQuestion() {
  const page = usePage();
  const { t } = useT();
  if (!page.folderAsk || page.profileAsk) return null;
  const settings = page.config!.settings;
  const home = page.config?.home ?? "";
  const win = (settings.window ?? {}) as Record<string, unknown>;
  const recent = Array.isArray(win.recentFolders) ? (win.recentFolders as unknown[]).filter((x): x is string => typeof x === "string") : [];
  const choose = async () => {
    const picked = await page.invokeQuiet<string | null>("plugin:dialog|open", { directory: true, multiple: false, canCreateDirectories: true });
    if (typeof picked === "string" && picked !== "") await page.answerFolder(picked);
  };
  return (
    <Modal className="folder-ask" label={t("Where should your work be kept?")}>
      <div className="float-head">{t("Where should your work be kept?")}</div>
      <p className="ask-note">{t("sorvin opens terminals here. You can change it in settings.")}</p>
      <p className="folder-home">~</p>
      <div className="ask-buttons folder-buttons">
        {recent.map((f) => (
          <button key={f} title={f} onClick={() => void page.answerFolder(f)}>
            {tildeOf(f, home)}
          </button>
        ))}
        <button data-default data-btn="folder-here" onClick={() => void page.answerFolder("~")}>
          {t("Keep it here")}
        </button>
        <button data-btn="folder-choose" onClick={() => void choose()}>
          {t("Choose a folder…")}
        </button>
      </div>
    </Modal>
  );
}
