// Starts the stand-in service for a wire test file and signs the real cloud clients in to it.

import { signIn, signOut } from "aws-amplify/auth";

import { startStandIn, type StandIn } from "../../tests/service/index.mjs";
import { configureCloudClients } from "../services/cloud/cloudConfig";
import { resetGraphqlClient } from "../services/cloud/graphql/client";

export const DEMO_HOST = { email: "host@demo.test", password: "demo-pass-1" };

export async function startConfiguredStandIn(): Promise<StandIn> {
  const standIn = await startStandIn();
  const code = standIn.regions.primary;
  configureCloudClients(standIn.regions.regions[code], code);
  return standIn;
}

// Back to the seeded service, signed in afresh with a new GraphQL client.
export async function signInFresh(standIn: StandIn, account = DEMO_HOST): Promise<void> {
  await signOut().catch(() => {});
  standIn.control.reset();
  resetGraphqlClient();
  const result = await signIn({ username: account.email, password: account.password, options: { authFlowType: "USER_PASSWORD_AUTH" } });
  if (!result.isSignedIn) throw new Error(`sign-in stopped at ${result.nextStep.signInStep}`);
}

// Resolves once `check` holds, polling every 20 ms; fails after `timeoutMs`.
export async function eventually(check: () => boolean, timeoutMs = 15_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error("condition not met in time");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
