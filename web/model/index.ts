// The window's model: plain TypeScript that the views read and the actions change.
export * from "./types";
export * from "./views";
export * from "./tree";
export * from "./tabs";
export * from "./tiles";
export * from "./widths";
export * from "./sleep";
export * from "./restore";
export * from "./store";
export * from "./closing";
export * from "./journal";
export * from "./buttons";
export * from "./agentText";
