// The project badge and its menu: the saved projects, each opened in its own
// window or closed and forgotten, and a new one by name.
import { useEffect, useRef, useState } from "react";
import { messageOf } from "../../model/faults";
import { projectBadgeName, projectBadgeShown, projectNames } from "../../model/projects";
import { useApp, usePage, useT } from "../shell/context";
import type { PageRuntime } from "../shell/runtime";

const REREAD_AFTER_OPEN_MS = 700;

export function ProjectBadge() {
  const page = usePage();
  const { t } = useT();
  const folder = useApp((s) => s.cwd[s.activeBlock]);
  const [list, setList] = useState<string[] | null>(null);
  const [open, setOpen] = useState(false);
  const [naming, setNaming] = useState(false);
  const badge = useRef<HTMLButtonElement>(null);
  const live = useRef(true);

  const read = async (): Promise<void> => {
    try {
      const names = projectNames(await page.call("workspace_list", {}));
      // A failed or odd read leaves the badge with its last list.
      if (names && live.current) setList(names);
    } catch {
      /* kept */
    }
  };
  useEffect(() => {
    live.current = true;
    void read();
    return () => {
      live.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!list || !projectBadgeShown(list.length, page.name === null)) return null;
  const close = () => {
    setOpen(false);
    setNaming(false);
  };
  const at = badge.current?.getBoundingClientRect();
  return (
    <>
      <button
        className="ws-badge"
        ref={badge}
        data-id="project.menu"
        title={t("This window’s project")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          setOpen(!open);
          setNaming(false);
          void read();
        }}
      >
        {projectBadgeName(page.name, folder) ?? t("Project")} ▾
      </button>
      {open && (
        <>
          <div className="ws-away" onClick={close} />
          <div className="ws-menu" role="menu" style={{ left: at ? at.left : 8, top: at ? at.bottom + 4 : 44 }}>
            {list.map((name) => (
              <div className="ws-row" key={name}>
                <button
                  className={`ws-item${name === page.name ? " here" : ""}`}
                  role="menuitem"
                  onClick={() => {
                    close();
                    void page.call("workspace_open", { name }).catch(() => undefined);
                  }}
                >
                  {name}
                </button>
                {name !== page.name && (
                  <button
                    className="ws-drop"
                    title={t("Close the project and forget its tabs")}
                    aria-label={t("Close the project and forget its tabs")}
                    onClick={() => void drop(page, name).then(read)}
                  >
                    ×
                  </button>
                )}
              </div>
            ))}
            {naming ? (
              <NameField
                onDone={(name) => {
                  close();
                  if (name === null) return;
                  void page.call("workspace_open", { name }).catch(() => undefined);
                  setTimeout(() => void read(), REREAD_AFTER_OPEN_MS);
                }}
              />
            ) : (
              <button className="ws-item new" role="menuitem" data-id="project.new" onClick={() => setNaming(true)}>
                {t("New project…")}
              </button>
            )}
          </div>
        </>
      )}
    </>
  );
}

async function drop(page: PageRuntime, name: string): Promise<void> {
  try {
    await page.call("workspace_delete", { name });
  } catch (err) {
    page.log(`workspace.delete: ${messageOf(err)}`);
  }
}

/** The new project's name: Enter leaves the field, Escape drops it, leaving it opens the project when named. */
function NameField({ onDone }: { onDone: (name: string | null) => void }) {
  const { t } = useT();
  const field = useRef<HTMLInputElement>(null);
  const dropped = useRef(false);
  useEffect(() => field.current?.focus(), []);
  return (
    <input
      className="ws-name"
      ref={field}
      placeholder={t("Name of the project")}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") field.current?.blur();
        if (e.key === "Escape") {
          dropped.current = true;
          onDone(null);
        }
      }}
      onBlur={(e) => {
        if (dropped.current) return;
        const name = e.currentTarget.value.trim();
        onDone(name === "" ? null : name);
      }}
    />
  );
}
