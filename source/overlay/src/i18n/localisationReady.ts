// Every page draws only once the interface language is ready. This is the one place where that
// wait happens: it resolves at once until the localisation runtime exists, which then supplies
// its own readiness here.
export function localisationReady(): Promise<void> {
  return Promise.resolve();
}
