// The page's fixed skeleton: the top strip, the notices, the floating
// layers, and the body with the dock beside the blocks.
import { useEffect, useLayoutEffect } from "react";
import { useApp, usePage, useT } from "../shell/context";
import { TabTiles } from "../tiles/Tiles";
import { TabsBar } from "../chrome/TabsBar";
import { Dock } from "../chrome/Dock";
import { MenuHost, useChromeMenu } from "../chrome/MenuHost";
import { FloatSettings } from "../chrome/FloatSettings";
import { registerChrome } from "../chrome/actions";
import "../chrome/chrome.css";
import { Boundary } from "./Boundary";
import { applyLook, platformOf } from "./look";
import { CloseDialog } from "./CloseDialog";
import { QuitQuestion } from "./QuitQuestion";
import { FolderQuestion, ProfileQuestion } from "./FirstStart";
import { Changes } from "./Changes";
import { Palettes } from "../chrome/Palette";
import { TabAsleep } from "../actions/TabAsleep";
import { KeysFloat } from "../actions/KeysEditors";
import { QuickPanel } from "../quick/QuickPanel";

const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

export function Frame() {
  const page = usePage();
  const config = page.config!;
  const settings = page.effective;
  const win = obj(settings.window);
  const dockSide = String(config.buttons?.dock ?? "right");
  const themes = config.themes ?? {};
  const looks = config.looks ?? {};
  const theme = themes[String(settings.theme)] ?? Object.values(themes)[0] ?? {};
  const look = looks[String(settings.look)];
  useLayoutEffect(() => {
    applyLook(document.documentElement, theme, look);
  }, [theme, look]);
  const showTabbar = win.showTabbar !== false && !page.isPage;
  const showDock = win.showDock !== false && !page.isPage;
  const platform = platformOf(navigator.userAgent);
  const opacity = typeof win.opacity === "number" ? win.opacity : 1;
  useChromeMenu();
  useEffect(() => registerChrome(page), [page]);
  return (
    <div className={`app side-${dockSide} platform-${platform}`} style={{ opacity }} data-testid="app-root">
      {showTabbar ? <TabsBar /> : platform === "macos" ? <div className="drag-strip" data-drag-region /> : null}
      <Unreadable files={config.unreadable ?? []} />
      <Boundary what="the quit question" quiet>
        <QuitQuestion />
      </Boundary>
      <Boundary what="the first question" quiet>
        <ProfileQuestion />
        <FolderQuestion />
      </Boundary>
      <Boundary what="what's new" quiet onClose={() => void page.closeChanges()}>
        <Changes />
      </Boundary>
      <Boundary what="the close question" quiet onClose={() => page.store.getState().askClosing(null)}>
        <CloseDialog />
      </Boundary>
      <Boundary what="the command palette" quiet onClose={() => page.store.getState().closeCommands()}>
        <Palettes />
      </Boundary>
      <Boundary what="the keys editor" quiet onClose={() => page.store.getState().closeFloatSettings()}>
        <KeysFloat />
      </Boundary>
      <div className="body">
        {showDock && <Dock />}
        <main className="content">
          <Blocks />
        </main>
      </div>
      <Boundary what="the menu" quiet onClose={() => page.store.getState().closeBlockMenu()}>
        <MenuHost />
      </Boundary>
      <Boundary what="the settings panel" quiet onClose={() => page.store.getState().closeFloatSettings()}>
        <FloatSettings />
      </Boundary>
      <Boundary what="the quick commands" quiet onClose={() => page.store.getState().closeQuick()}>
        <QuickPanel />
      </Boundary>
    </div>
  );
}

function Blocks() {
  const tabs = useApp((s) => s.tabs);
  const activeTab = useApp((s) => s.activeTab);
  return (
    <div className="blocks">
      {tabs.map((tab) => {
        const visible = tab.id === activeTab;
        return (
          <div className={`tab-page${visible ? "" : " hidden"}`} key={tab.id} data-tab={tab.id} aria-hidden={!visible}>
            {tab.asleep ? <TabAsleep tab={tab} /> : <TabTiles tab={tab} visible={visible} />}
          </div>
        );
      })}
    </div>
  );
}

function Unreadable({ files }: { files: string[] }) {
  const page = usePage();
  const { t } = useT();
  if (files.length === 0) return null;
  return (
    <div className="banner unreadable" role="alert">
      <span>{t("This settings file cannot be read, so the shipped one is in use:")} </span>
      {files.map((f, i) => (
        <span key={f}>
          {i > 0 && ", "}
          <b>{f}</b>
        </span>
      ))}
      {files.map((f) => (
        <button key={f} onClick={() => void page.commandQuiet("open_config", { rel: f })}>
          {t("Open {0}", f)}
        </button>
      ))}
    </div>
  );
}
