// The stand-in service for a wire test file, and the real cloud clients signed in to it.

import { signIn, signOut } from "aws-amplify/auth";
import { afterAll, beforeAll, beforeEach } from "vitest";

import { startStandIn, type StandIn } from "../../tests/service/index.mjs";
import { configureCloudClients } from "../services/cloud/cloudConfig";
import { resetGraphqlClient } from "../services/cloud/graphql/client";

export const DEMO_HOST = { email: "host@demo.test", password: "demo-pass-1" };

// Starts the stand-in before the calling file's tests and hands it to `use`; before each test the
// real clients are signed out and the service is reset; after the tests the clients are signed
// out and the stand-in stops. With `configure` the cloud clients are set to its primary region.
export function standInForFile(
  use: (standIn: StandIn) => void,
  { configure = false, ...options }: NonNullable<Parameters<typeof startStandIn>[0]> & { configure?: boolean } = {},
): void {
  let standIn: StandIn | null = null;
  beforeAll(async () => {
    standIn = await startStandIn(options);
    if (configure) configureCloudClients(standIn.regions.regions[standIn.regions.primary], standIn.regions.primary);
    use(standIn);
  });
  beforeEach(async () => {
    await signOut().catch(() => {});
    standIn?.control.reset();
  });
  afterAll(async () => {
    await signOut().catch(() => {});
    await standIn?.close();
  });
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
