// The one clipboard writer of the main window. WebKitGTK offers the asynchronous clipboard on the
// application's secure scheme after a real user action; a refusal is not reported.
export async function copyToClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Nothing to tell the user: the value stays on screen to copy by hand.
  }
}
