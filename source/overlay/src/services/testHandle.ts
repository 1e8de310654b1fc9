// Test variant only: the page objects WebDriver tests reach as window.__dorvaneStores[name]. The
// shipped build compiles this to nothing.

export function exposeForTests(handles: Record<string, unknown>): void {
  if (!__DORVANE_TEST_VARIANT__) return;
  (window as unknown as { __dorvaneStores?: Record<string, unknown> }).__dorvaneStores = handles;
}
