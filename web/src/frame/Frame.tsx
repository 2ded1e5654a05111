// The page's fixed skeleton: the top strip, the notices, the floating
// layers, and the body with the dock beside the blocks.
import { useLayoutEffect } from "react";
import { useApp, usePage, useT } from "../shell/context";
import { Tiles } from "../tiles/Tiles";
import { Boundary } from "./Boundary";
import { applyLook, platformOf } from "./look";
import { CloseDialog } from "./CloseDialog";
import { QuitQuestion } from "./QuitQuestion";
import { FolderQuestion, ProfileQuestion } from "./FirstStart";
import { Changes } from "./Changes";
import { Palettes } from "../chrome/Palette";
import { TabAsleep } from "../actions/TabAsleep";
import { KeysFloat } from "../actions/KeysEditors";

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
  return (
    <div className={`app side-${dockSide} platform-${platform}`} style={{ opacity }} data-testid="app-root">
      {showTabbar ? <TabStrip /> : platform === "macos" ? <div className="drag-strip" data-drag-region /> : null}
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
            {tab.asleep ? <TabAsleep tab={tab} /> : <Tiles node={tab.root} tabId={tab.id} visible={visible} />}
          </div>
        );
      })}
    </div>
  );
}

/** A plain strip of the tabs, enough to see and pick them; the tabs bar proper comes with the tiles. */
function TabStrip() {
  const page = usePage();
  const tabs = useApp((s) => s.tabs);
  const activeTab = useApp((s) => s.activeTab);
  const { t } = useT();
  return (
    <nav className="tabbar" role="tablist">
      {tabs.map((tab, i) => (
        <button
          key={tab.id}
          role="tab"
          className={`tab${tab.id === activeTab ? " active" : ""}`}
          aria-selected={tab.id === activeTab}
          data-id={`tab.${i + 1}`}
          onClick={() => page.store.getState().selectTab(tab.id)}
        >
          {tab.title}
        </button>
      ))}
      <button className="tab-new" data-id="tab.new" title={t("New tab")} onClick={() => page.store.getState().addTab()}>
        +
      </button>
    </nav>
  );
}

function Dock() {
  const { t } = useT();
  return (
    <aside className="dock" data-ui="dock">
      <span className="not-built">{t("The dock is not built yet.")}</span>
    </aside>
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
