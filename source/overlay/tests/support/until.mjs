// Polls `condition` (sync or async) every 25 ms until it gives a truthy value, and answers that
// value; fails after `timeoutMs` naming `what`. Shared by the browser and in-app harnesses.
export async function until(condition, what, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 25));
  }
}
