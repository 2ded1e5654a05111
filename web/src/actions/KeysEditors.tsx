// The "Buttons and keys" section: the keys editor and the buttons editor.
// Both write a whole file through the settings layer and read the
// configuration again. The settings page mounts them; until it exists the
// floating settings panel on this section shows them.
import { useEffect, useState } from "react";
import { usePage, useApp, useT } from "../shell/context";
import { KEYS_EDITOR_ACTIONS, paletteLabel } from "../../model/actions/lists";
import { editorKeyOf, modifierOnly, recordKey } from "../../model/actions/keyString";
import { addButton, editButton, editorGroups, editorRows, groupsOf, removeEntry, type ButtonsFile } from "../../model/actions/buttonsEdit";
import { isSeparator, type ButtonEntry } from "../../model/buttons";
import { recordNextKeys, pressOf } from "./keys";

export function KeysEditor() {
  const page = usePage();
  const { t } = useT();
  const keys = (page.config?.keys ?? {}) as Record<string, unknown>;
  const [recording, setRecording] = useState<string | null>(null);
  useEffect(() => {
    if (recording === null) return;
    recordNextKeys((e) => {
      if (modifierOnly(e.code, e.key)) return;
      recordNextKeys(null);
      setRecording(null);
      void save(pressOf(e), recording);
    });
    return () => recordNextKeys(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [recording]);
  const save = async (key: string, action: string) => {
    try {
      await page.writeSettingsFile("keys.json", recordKey(keys, action, key));
    } catch (err) {
      page.log(`keys: not written: ${err instanceof Error ? err.message : String(err)}`);
    }
    await page.readConfig();
  };
  return (
    <div className="keys-editor" data-ui="keys editor">
      <p className="note">{t("The menu bar is built from these same keys and follows them as you edit.")}</p>
      {KEYS_EDITOR_ACTIONS.map(([action, label]) => {
        const key = editorKeyOf(keys, action);
        return (
          <div className="keys-row" key={action} data-action={action}>
            <span className="keys-label">{t(label)}</span>
            <button className={`keys-field${recording === action ? " on" : ""}`} onClick={() => setRecording(action)}>
              {recording === action ? t("press the keys…") : (key ?? t("not assigned"))}
            </button>
          </div>
        );
      })}
    </div>
  );
}

const CUSTOM = "";

export function ButtonsEditor() {
  const page = usePage();
  const { t } = useT();
  const file = (page.config?.buttons ?? {}) as ButtonsFile;
  const agents = useApp((s) => s.agents);
  const groups = editorGroups(file, agents);
  const [group, setGroup] = useState(groups[0]?.name ?? "default");
  const list = groupsOf(file)[group] ?? [];
  const write = async (next: ButtonsFile) => {
    try {
      await page.writeSettingsFile("buttons.json", next);
    } catch (err) {
      page.log(`buttons: not written: ${err instanceof Error ? err.message : String(err)}`);
    }
    await page.readConfig();
  };
  const actionName = (a: string): string => {
    const listed = KEYS_EDITOR_ACTIONS.find(([x]) => x === a);
    if (listed) return t(listed[1]);
    if (a.startsWith("web.open:")) return t("Open a page: {0}", a.slice(9));
    const label = paletteLabel(a);
    return label ? t(label) : a;
  };
  return (
    <div className="buttons-editor" data-ui="buttons editor">
      <select value={group} onChange={(e) => setGroup(e.target.value)}>
        {groups.map((g) => (
          <option key={g.name} value={g.name}>
            {g.empty ? `${g.label} (${t("empty")})` : g.label}
          </option>
        ))}
      </select>
      {editorRows(list).map(({ entry, at }) => {
        if (isSeparator(entry)) {
          return (
            <div className="buttons-row separator" key={`sep-${at}`}>
              <hr />
              <button onClick={() => void write(removeEntry(file, group, at))}>{t("Delete")}</button>
            </div>
          );
        }
        const b = entry as ButtonEntry & { label?: string; icon?: string; bg?: string; fg?: string };
        const edit = (change: Partial<ButtonEntry>) => void write(editButton(file, group, at, change));
        const action = b.action ?? CUSTOM;
        const known = KEYS_EDITOR_ACTIONS.some(([a]) => a === action);
        return (
          <div className="buttons-row" key={b.id} data-button={b.id}>
            <label>
              <input type="checkbox" checked={b.hidden !== true} onChange={(e) => edit({ hidden: e.target.checked ? undefined : true })} />
              {t("Show on the dock")}
            </label>
            <input className="buttons-icon" defaultValue={b.icon ?? ""} onBlur={(e) => e.target.value !== b.icon && edit({ icon: e.target.value })} />
            <input className="buttons-label" defaultValue={b.label ?? ""} onBlur={(e) => e.target.value !== b.label && edit({ label: e.target.value })} />
            <input type="color" value={b.bg ?? "#808080"} onChange={(e) => edit({ bg: e.target.value })} />
            <input type="color" value={b.fg ?? "#ffffff"} onChange={(e) => edit({ fg: e.target.value })} />
            <button onClick={() => edit({ bg: undefined, fg: undefined })}>{t("as in the look")}</button>
            <select
              value={action}
              onChange={(e) => (e.target.value === CUSTOM ? edit({ action: undefined, send: b.send ?? "" }) : edit({ action: e.target.value, send: undefined }))}
            >
              {!known && action !== CUSTOM && <option value={action}>{actionName(action)}</option>}
              {KEYS_EDITOR_ACTIONS.map(([a, label]) => (
                <option key={a} value={a}>
                  {t(label)}
                </option>
              ))}
              <option value={CUSTOM}>{t("— a custom command —")}</option>
            </select>
            {action === CUSTOM && (
              <input className="buttons-send" defaultValue={b.send ?? ""} onBlur={(e) => edit({ send: e.target.value })} />
            )}
            {action.startsWith("web.open:") && (
              <input className="buttons-address" defaultValue={action.slice(9)} onBlur={(e) => edit({ action: `web.open:${e.target.value.trim()}` })} />
            )}
            <button onClick={() => void write(removeEntry(file, group, at))}>{t("Delete")}</button>
          </div>
        );
      })}
      <button className="buttons-add" onClick={() => void write(addButton(file, group, Date.now()))}>
        {t("add button")}
      </button>
    </div>
  );
}

/** The floating panel on the "Buttons and keys" section, the plain place the editors show until the settings page mounts them. */
export function KeysFloat() {
  const page = usePage();
  const { t } = useT();
  const float = useApp((s) => s.floatSettings) as { section?: string } | null;
  if (!float || float.section !== "keys") return null;
  return (
    <div className="keys-float" role="dialog" aria-label={t("Buttons and keys")}>
      <div className="float-head">
        {t("Buttons and keys")}
        <button onClick={() => page.store.getState().closeFloatSettings()}>×</button>
      </div>
      <KeysEditor />
      <ButtonsEditor />
    </div>
  );
}
