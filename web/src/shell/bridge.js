// @ts-check
// The page's side of the call bridge. The window shell puts this script into
// the main frame of every page of the program's own origin before the page's
// own scripts run, with the five names below replaced by string literals. The
// invoke key stays in this closure, so a frame of another origin inside the
// page cannot call even though WebKit shows it the message handler.
(() => {
  if (window.__SORVIN_IPC__) return;
  if (!location.href.startsWith(__SORVIN_ORIGIN__)) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[__SORVIN_HANDLER__];
  if (!handler) return;
  const key = __SORVIN_KEY__;
  /** @type {Set<(name: string, payload: unknown) => void>} */
  const subscribers = new Set();
  const ipc = {
    label: __SORVIN_LABEL__,
    window: __SORVIN_WINDOW__,
    /**
     * @param {string} cmd
     * @param {unknown} [args]
     * @returns {Promise<unknown>}
     */
    invoke(cmd, args) {
      if (typeof cmd !== "string" || cmd.includes("\n")) return Promise.reject("a command name is one line of text");
      let sent;
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        sent = handler.postMessage({ key, cmd, bytes: Array.from(bytes) });
      } else {
        sent = handler.postMessage(key + "\n" + cmd + "\n" + JSON.stringify(args === undefined ? {} : args));
      }
      return sent.then(
        (text) => JSON.parse(text),
        (err) => Promise.reject(err && err.message !== undefined ? err.message : String(err)),
      );
    },
    /** @param {(name: string, payload: unknown) => void} fn */
    onEvent(fn) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    /** @param {Array<[string, unknown]>} batch */
    e(batch) {
      for (const [name, payload] of batch) {
        for (const fn of subscribers) {
          try {
            fn(name, payload);
          } catch (err) {
            setTimeout(() => {
              throw err;
            });
          }
        }
      }
    },
  };
  Object.defineProperty(window, "__SORVIN_IPC__", { value: Object.freeze(ipc), writable: false, configurable: false });
})();
