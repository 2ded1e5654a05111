// The names the window shell replaces in bridge.js, and what WebKit gives the
// page for the message handler.
declare const __SORVIN_ORIGIN__: string;
declare const __SORVIN_HANDLER__: string;
declare const __SORVIN_KEY__: string;
declare const __SORVIN_LABEL__: string;
declare const __SORVIN_WINDOW__: string;

interface BridgeMessageHandler {
  postMessage(message: unknown): Promise<string>;
}

interface Window {
  webkit?: { messageHandlers?: Record<string, BridgeMessageHandler | undefined> };
}
