// The two ways out when quit protection holds: end the owned sessions, or release hosting of them,
// then ask the native side to exit.

import { invoke as bridgeInvoke, isNativeHost, type InvokeCommand } from "../../services/bridge";


interface RoutineOptions {
  isLive?: () => boolean;
  invoke?: InvokeCommand;
}

export interface EndAllOptions extends RoutineOptions {
  endSession?: () => Promise<boolean>;
  endSessions?: () => Promise<boolean>;
}

export interface ExitHostingOptions extends RoutineOptions {
  exitSession?: () => Promise<boolean>;
  exitSessions?: () => Promise<boolean>;
}

async function settleThenExit(
  all: (() => Promise<boolean>) | undefined,
  one: (() => Promise<boolean>) | undefined,
  options: RoutineOptions,
): Promise<boolean> {
  let ok: boolean;
  if (all) ok = await all();
  else if (options.isLive?.()) ok = one ? await one() : false;
  else ok = true;
  if (!ok) return false;
  // Outside the desktop shell there is no native caller: nothing to exit.
  const caller = options.invoke ?? (isNativeHost() ? bridgeInvoke : null);
  if (caller) await caller("exit_app");
  return true;
}

// Answers true when it asked the process to exit.
export function endAllAndQuit(options: EndAllOptions = {}): Promise<boolean> {
  return settleThenExit(options.endSessions, options.endSession, options);
}

export function exitHostingAndQuit(options: ExitHostingOptions = {}): Promise<boolean> {
  return settleThenExit(options.exitSessions, options.exitSession, options);
}

export interface OwnedController {
  readonly hasHostOwnership: boolean;
}

// Runs `step` on each controller in turn; answers false at the first that still holds host
// ownership afterwards, touching none after it.
export async function settleEach<C extends OwnedController>(
  controllers: readonly C[],
  step: (controller: C) => Promise<unknown>,
): Promise<boolean> {
  for (const controller of controllers) {
    await step(controller);
    if (controller.hasHostOwnership) return false;
  }
  return true;
}
