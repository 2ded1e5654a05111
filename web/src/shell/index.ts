export * from "./ipc";
export * from "./window";
