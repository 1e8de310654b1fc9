// Every page draws only once the interface language is ready; this is the one place where that
// wait happens. The page's localisation starts when this module loads.
import i18next from "i18next";

import { startLocalisation } from "./localisation";

const ready = startLocalisation(i18next);

export function localisationReady(): Promise<void> {
  return ready;
}
