// The main window's start-up: one ordered sequence of named steps. A step marked `waits` is
// awaited; any other step is started and the sequence goes straight on. A step that fails ends
// the sequence, because the steps after it rely on it.

import { appLogger, type AppLogger } from "../services/appLogger";
import { applyThemeVariables, brandPalette } from "../services/brandPalette";
import { errorMessage } from "../services/errors";
import { runOpenSettingsHandlers } from "../services/openSettingsHandlers";
import { quitProtectionListeners } from "../services/quitProtectionListeners";

export interface BootstrapStep {
  name: string;
  waits: boolean;
  run: () => unknown;
}

// Resolves to true when every step ran; never rejects.
export async function runBootstrap(steps: readonly BootstrapStep[], logger: AppLogger = appLogger): Promise<boolean> {
  logger.info("bootstrap: starting", { steps: steps.length });
  for (const step of steps) {
    const failed = (reason: unknown) => logger.error("bootstrap: step failed", { step: step.name, error: errorMessage(reason) });
    try {
      const result = step.run();
      if (step.waits) await result;
      // Not awaited: the sequence has gone on, so a late failure can only be reported.
      else if (result instanceof Promise) result.catch(failed);
    } catch (reason) {
      failed(reason);
      return false;
    }
  }
  logger.info("bootstrap: finished");
  return true;
}

// In this order: token storage, legacy-token migration, region clients, theme variables, region
// runtime, operation groups, native event listeners, subscription registry, connection state,
// live session wiring, overlay orchestration, overlay windows, session settings, region
// transition, sign-in check. Each service's step is added at its place once the service exists.
export function mainWindowSteps(): BootstrapStep[] {
  return [
    { name: "applyThemeVariables", waits: false, run: () => applyThemeVariables(brandPalette, document.documentElement) },
    { name: "quitProtectionListeners", waits: false, run: () => quitProtectionListeners({ onOpenSettings: runOpenSettingsHandlers }) },
  ];
}
