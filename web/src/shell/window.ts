// The window that holds this page, through the shell's own commands.
import { invoke, listen, type UnlistenFn } from "./ipc";

export const CLOSE_REQUESTED = "sorvin://close-requested";

// Starts moving the window with the mouse press the page just had.
export function startDragging(): Promise<void> {
  return invoke("plugin:window|start_dragging");
}

export function setTitle(title: string): Promise<void> {
  return invoke("plugin:window|set_title", { value: title });
}

export function showWindow(): Promise<void> {
  return invoke("plugin:window|show");
}

export function hideWindow(): Promise<void> {
  return invoke("plugin:window|hide");
}

export function focusWindow(): Promise<void> {
  return invoke("plugin:window|set_focus");
}

export function toggleMaximize(): Promise<void> {
  return invoke("plugin:window|toggle_maximize");
}

// Asks to close, as the window's close button does.
export function closeWindow(): Promise<void> {
  return invoke("plugin:window|close");
}

export function destroyWindow(): Promise<void> {
  return invoke("plugin:window|destroy");
}

export function appVersion(): Promise<string> {
  return invoke("plugin:app|version");
}

export interface CloseRequest {
  preventDefault(): void;
}

// The window's close request reaches the page; unless a handler prevents it,
// the window then closes. ("main" never asks its page: its close asks to quit.)
export function onCloseRequested(handler: (request: CloseRequest) => void | Promise<void>): Promise<UnlistenFn> {
  return listen(CLOSE_REQUESTED, async () => {
    let prevented = false;
    await handler({
      preventDefault: () => {
        prevented = true;
      },
    });
    if (!prevented) await destroyWindow();
  });
}

// Opens an address outside the program (mail, phone and web addresses only).
export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url });
}

export const DRAG_DROP = "sorvin://drag-drop";

export interface DragDrop {
  paths: string[];
  position: { x: number; y: number };
}

// Files dropped on this page, with their paths (the page's own drop event
// carries none).
export function onDragDrop(handler: (drop: DragDrop) => void): Promise<UnlistenFn> {
  return listen<DragDrop>(DRAG_DROP, (e) => handler(e.payload));
}
