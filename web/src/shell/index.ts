export * from "./ipc";
export * from "./window";
export * from "./commands";
