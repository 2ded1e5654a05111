// @ts-check
// The page's side of the call bridge. The window shell puts this script into
// the main frame of every bridged page before the page's own scripts run, as
// one expression applied to the page's settings:
//
//   (<this file>)({ key, label, window, origin, handler });
//
// The invoke key stays in this closure, so a frame of another origin inside
// the page cannot call even though WebKit shows it the message handler.
// Events come in batches of [name, payload] pairs through `e`.

/**
 * @typedef {{ key: string, label: string, window: string, origin: string, handler: string }} BridgeSettings
 * @typedef {{ postMessage(message: unknown): Promise<string> }} MessageHandler
 * @typedef {(name: string, payload: unknown) => void} EventReceiver
 */

(
  /** @param {BridgeSettings} settings */
  (settings) => {
    /** @type {any} */
    const page = window;
    if (page.__SORVIN_IPC__) return;
    if (!location.href.startsWith(settings.origin)) return;
    /** @type {MessageHandler | undefined} */
    const handler = page.webkit && page.webkit.messageHandlers && page.webkit.messageHandlers[settings.handler];
    if (!handler) return;
    const key = settings.key;
    /** @type {Set<EventReceiver>} */
    const subscribers = new Set();
    const ipc = {
      label: settings.label,
      window: settings.window,
      /**
       * @param {unknown} cmd
       * @param {unknown} args
       * @returns {Promise<unknown>}
       */
      invoke(cmd, args) {
        if (typeof cmd !== "string" || cmd.includes("\n")) return Promise.reject("a command name is one line of text");
        /** @type {Promise<string>} */
        let sent;
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          const bytes =
            args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
          sent = handler.postMessage({ key, cmd, bytes: Array.from(bytes) });
        } else {
          sent = handler.postMessage(key + "\n" + cmd + "\n" + JSON.stringify(args === undefined ? {} : args));
        }
        return sent.then(
          (text) => JSON.parse(text),
          (err) => Promise.reject(err && err.message !== undefined ? err.message : String(err)),
        );
      },
      /**
       * @param {EventReceiver} fn
       * @returns {() => boolean}
       */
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
              // One receiver's failure must not keep the event from the others.
              setTimeout(() => {
                throw err;
              });
            }
          }
        }
      },
    };
    Object.defineProperty(page, "__SORVIN_IPC__", { value: Object.freeze(ipc), writable: false, configurable: false });
  }
)
