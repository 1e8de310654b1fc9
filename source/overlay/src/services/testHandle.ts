// Test variant only: the page objects WebDriver tests reach as window.__dorvaneStores[name], and a
// render fault a test raises in the main window's screens. The shipped build compiles both to
// nothing.

import { observable, runInAction } from "mobx";

export function exposeForTests(handles: Record<string, unknown>): void {
  if (!__DORVANE_TEST_VARIANT__) return;
  (window as unknown as { __dorvaneStores?: Record<string, unknown> }).__dorvaneStores = handles;
}

const raisedRenderFault = observable.box<string | null>(null);

export const renderFault = {
  raise: (message: string): void => runInAction(() => raisedRenderFault.set(message)),
};

// Called in a render: throws the raised fault, so the screens fail as a damaged record makes them.
export function throwRaisedRenderFault(): void {
  if (!__DORVANE_TEST_VARIANT__) return;
  const message = raisedRenderFault.get();
  if (message !== null) throw new Error(message);
}
