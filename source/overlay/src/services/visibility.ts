// Calls `callback` each time the page becomes visible again. Without a document it does nothing.
export function onVisibilityRegained(
  callback: () => void,
  doc: Document | undefined = typeof document === "undefined" ? undefined : document,
): () => void {
  if (!doc) return () => {};
  const handler = () => {
    if (doc.visibilityState === "visible") callback();
  };
  doc.addEventListener("visibilitychange", handler);
  return () => doc.removeEventListener("visibilitychange", handler);
}
