// Super plays the part of the Mac's Command key. WebKitGTK on X11 does not
// report Super as metaKey, so the page follows the key itself.

let superDown = false;
let installed = false;

function install(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  const isSuper = (e: KeyboardEvent) => e.key === "Super" || e.key === "Meta" || e.key === "OS" || e.key === "Hyper";
  window.addEventListener("keydown", (e) => {
    if (isSuper(e)) superDown = true;
  }, true);
  window.addEventListener("keyup", (e) => {
    if (isSuper(e)) superDown = false;
  }, true);
  window.addEventListener("blur", () => {
    superDown = false;
  });
}

/** Whether a key event is a Command chord: Super held, or a system that reports it as metaKey. */
export function isCmd(e: KeyboardEvent | MouseEvent): boolean {
  install();
  return superDown || e.metaKey;
}

install();
