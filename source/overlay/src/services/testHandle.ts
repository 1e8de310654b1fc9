// Test variant only: stores that WebDriver tests reach as window.__dorvaneStores[name]. The shipped
// build compiles this to nothing.

export function exposeForTests(name: string, value: unknown): void {
  if (!__DORVANE_TEST_VARIANT__) return;
  const target = window as unknown as { __dorvaneStores?: Record<string, unknown> };
  (target.__dorvaneStores ??= {})[name] = value;
}
