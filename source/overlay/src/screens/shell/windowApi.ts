// The operations the window chrome performs on the page's own window.

import {
  closeWindow,
  isMaximized,
  isNativeHost,
  minimizeWindow,
  onResized,
  startDragging,
  toggleMaximize,
  type Unlisten,
} from "../../services/bridge";

export interface WindowApi {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
  onResized(listener: () => void): Promise<Unlisten>;
  startDragging(): Promise<void>;
}

const nativeWindowApi: WindowApi = {
  minimize: () => minimizeWindow(),
  toggleMaximize: () => toggleMaximize(),
  close: () => closeWindow(),
  isMaximized: () => isMaximized(),
  onResized,
  startDragging: () => startDragging(),
};

// The injected api, else the current window's inside the desktop shell, else none.
export function resolveWindowApi(injected?: WindowApi): WindowApi | null {
  if (injected) return injected;
  return isNativeHost() ? nativeWindowApi : null;
}
