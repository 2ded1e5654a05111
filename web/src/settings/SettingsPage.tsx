// The settings screen: every section and row of the shipped catalogue with its
// control, a search that finds a row by a word of any interface language, and
// writes through config_merge. The floating settings panel shows one section.
import { useEffect, useState } from "react";
import catalogText from "../../../core/catalog/settings-catalog.json?raw";
import screenText from "../../../core/catalog/settings-screen.json?raw";
import sectionsText from "../../../core/catalog/settings-sections.json?raw";
import { LANGUAGES } from "../../model/lang";
import { groupsOf, patchFor, readNumber, screenRows, search, shownSections, switchValue, valueAt, type SettingRow, type Words } from "../../model/settingsRows";
import { useApp, usePage, useT } from "../shell/context";
import type { PageRuntime } from "../shell/runtime";
import { dispatch } from "../chrome/actions";
import { Icon } from "../chrome/icons";
import { ButtonsEditor, KeysEditor } from "../actions/KeysEditors";
import "./settings.css";

const parse = (text: string): unknown => {
  try {
    return JSON.parse(text);
  } catch {
    return [];
  }
};
export const ROWS = screenRows(parse(catalogText), parse(screenText));
export const SECTIONS = shownSections(parse(sectionsText));

// The words of every language, asked of the core once per page.
let words: Promise<Words> | null = null;
function loadWords(page: PageRuntime): Promise<Words> {
  words ??= page
    .call("settings_words", {})
    .then((text) => parse(String(text)) as Words)
    .catch(() => ({}) as Words);
  return words;
}

async function write(page: PageRuntime, key: string, value: unknown): Promise<void> {
  await page.mergeSettings(patchFor(key, value));
  await page.readConfig();
}

export function SettingsPage() {
  const page = usePage();
  const { t } = useT();
  const section = useApp((s) => s.settingsSection);
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<Words>({});
  useEffect(() => {
    if (query.trim()) void loadWords(page).then(setFound);
  }, [page, query]);
  const hits = query.trim() ? search(ROWS, query, found) : null;
  const current = SECTIONS.find((s) => s.id === section) ?? SECTIONS[0];
  return (
    <div className="settings-page" data-ui="settings">
      <nav className="settings-nav">
        <input
          className="settings-search"
          type="search"
          value={query}
          placeholder={t("Find a setting")}
          aria-label={t("Find a setting")}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => e.key === "Escape" && setQuery("")}
        />
        {SECTIONS.map((s) => (
          <button
            key={s.id}
            className={`settings-section-btn${!hits && current?.id === s.id ? " on" : ""}`}
            data-id={`settings.${s.id}`}
            onClick={() => {
              setQuery("");
              page.store.getState().setSettingsSection(s.id);
            }}
          >
            <Icon name={s.icon} size={14} />
            <span>{t(s.title)}</span>
          </button>
        ))}
      </nav>
      <div className="settings-body">
        {hits ? (
          hits.length === 0 ? (
            <p className="settings-none">{t("No setting matches “{0}”.", query.trim())}</p>
          ) : (
            hits.map((row) => <RowView key={row.key} row={row} withSection />)
          )
        ) : (
          current && (
            <>
              <SectionRows section={current.id} />
              {current.id === "keys" && (
                <>
                  <KeysEditor />
                  <ButtonsEditor />
                </>
              )}
            </>
          )
        )}
      </div>
    </div>
  );
}

export function SectionRows({ section }: { section: string }) {
  const { t } = useT();
  return (
    <div className="settings-section" data-section={section}>
      {groupsOf(ROWS, section).map((g) => (
        <section className="settings-group" key={g.title}>
          <h3>{t(g.title)}</h3>
          {g.rows.map((row) => (
            <RowView key={row.key} row={row} />
          ))}
        </section>
      ))}
    </div>
  );
}

function RowView({ row, withSection }: { row: SettingRow; withSection?: boolean }) {
  const { t } = useT();
  const sectionTitle = SECTIONS.find((s) => s.id === row.section)?.title ?? row.section;
  return (
    <div className={`settings-row kind-${row.kind}`} data-key={row.key}>
      <div className="settings-text">
        <div className="settings-title">
          {withSection && <span className="settings-where">{`${t(sectionTitle)} · `}</span>}
          {t(row.title)}
        </div>
        {row.hint && <div className="settings-hint">{t(row.hint)}</div>}
      </div>
      <div className="settings-control">
        <Control row={row} />
      </div>
    </div>
  );
}

function Control({ row }: { row: SettingRow }) {
  const page = usePage();
  const { t } = useT();
  const settings = page.effective;
  const value = valueAt(settings, row.key);
  const set = (v: unknown) => void write(page, row.key, v).catch((err) => page.pageFault("promise", err));
  switch (row.kind) {
    case "switch": {
      const on = switchValue(row, settings);
      return <input type="checkbox" role="switch" checked={on} aria-label={t(row.title)} onChange={() => set(!on)} />;
    }
    case "number":
      return <NumberField row={row} value={typeof value === "number" ? value : undefined} onValue={set} />;
    case "choice":
      return (
        <select value={String(value ?? "")} aria-label={t(row.title)} onChange={(e) => set(e.target.value)}>
          {value === undefined && <option value="">—</option>}
          {(row.choices ?? []).map((c) => (
            <option key={c} value={c}>
              {t(c)}
            </option>
          ))}
        </select>
      );
    case "theme":
    case "look":
    case "skin": {
      const names = Object.keys((row.kind === "theme" ? page.config?.themes : row.kind === "look" ? page.config?.looks : page.config?.skins) ?? {});
      return (
        <select value={String(value ?? "")} aria-label={t(row.title)} onChange={(e) => set(e.target.value)}>
          {!names.includes(String(value)) && <option value={String(value ?? "")}>{String(value ?? "—")}</option>}
          {names.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      );
    }
    case "language":
      return (
        <select value={String(value ?? "auto")} aria-label={t(row.title)} onChange={(e) => set(e.target.value)}>
          <option value="auto">{t("Automatic")}</option>
          {LANGUAGES.map((l) => (
            <option key={l.code} value={l.code}>
              {l.name}
            </option>
          ))}
        </select>
      );
    case "color":
      return <input type="color" aria-label={t(row.title)} value={/^#[0-9a-f]{6}$/i.test(String(value)) ? String(value) : "#000000"} onChange={(e) => set(e.target.value)} />;
    case "action":
      return <button onClick={() => dispatch(page, row.key)}>{t(row.title)}</button>;
    case "list":
      return <TextField row={row} value={Array.isArray(value) ? value.join("\n") : ""} multi onValue={(text) => set(text.split("\n").map((s) => s.trim()).filter(Boolean))} />;
    case "text":
    case "sound":
      return <TextField row={row} value={typeof value === "string" ? value : ""} onValue={set} />;
    default:
      // Maps and schedules are edited in the file.
      return <button onClick={() => void page.commandQuiet("open_config", { rel: "settings.json" })}>{t("Open {0}", "settings.json")}</button>;
  }
}

function NumberField({ row, value, onValue }: { row: SettingRow; value: number | undefined; onValue: (v: number) => void }) {
  const { t } = useT();
  const [text, setText] = useState(value === undefined ? "" : String(value));
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setText(value === undefined ? "" : String(value)), [value]);
  const commit = () => {
    if (text === (value === undefined ? "" : String(value))) return;
    const got = readNumber(row, text);
    if ("error" in got) {
      setError(t(got.error, ...got.values));
      return;
    }
    setError(null);
    onValue(got.value);
  };
  return (
    <span className="settings-number">
      <input
        type="number"
        inputMode="decimal"
        aria-label={t(row.title)}
        min={row.min}
        max={row.max}
        step={row.step ?? 1}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => e.key === "Enter" && commit()}
      />
      {error && (
        <span className="settings-error" role="alert">
          {error}
        </span>
      )}
    </span>
  );
}

function TextField({ row, value, multi, onValue }: { row: SettingRow; value: string; multi?: boolean; onValue: (v: string) => void }) {
  const { t } = useT();
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const commit = () => text !== value && onValue(text);
  const props = {
    "aria-label": t(row.title),
    value: text,
    onBlur: commit,
  };
  return multi ? (
    <textarea {...props} rows={3} onChange={(e) => setText(e.target.value)} />
  ) : (
    <input type="text" {...props} onChange={(e) => setText(e.target.value)} onKeyDown={(e) => e.key === "Enter" && commit()} />
  );
}
