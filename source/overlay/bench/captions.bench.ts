// Publish-to-handler latency of live captions: the stand-in publishes 20 caption events per
// second to each of 8 subscriptions (one socket, as in the application); every delivery is timed
// from the publish call to the registry entry's handler. Target: p99 under 20 ms.
import { expect, it } from "vitest";

import { configureCloudClients } from "../src/services/cloud/cloudConfig";
import * as doc from "../src/services/cloud/graphql/documents";
import { resetGraphqlClient } from "../src/services/cloud/graphql/client";
import { validateRegionsConfig } from "../src/services/cloud/regionsConfig";
import { signInGateway } from "../src/services/cloud/signInGateway";
import { createSubscriber, graphqlSubscribe, SubscriptionRegistry } from "../src/services/cloud/subscriptionRegistry";
import { memoryStorage } from "../src/services/cloud/tokenStorage";
import { AuthStore } from "../src/stores/authStore";
import { startStandIn } from "../tests/service/index.mjs";

const LANGUAGES = ["en", "es", "fr", "de", "pt-BR", "ar", "it", "ja"];
const EVENTS_PER_SECOND = 20;
const SECONDS = 10;
const TARGET_P99_MS = 20;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

it(`delivers captions to ${LANGUAGES.length} subscriptions with a p99 under ${TARGET_P99_MS} ms`, async () => {
  const standIn = await startStandIn();
  const registry = new SubscriptionRegistry({
    ensureValidSession: async () => true,
    subscribe: createSubscriber(graphqlSubscribe),
    onSessionExpired: () => {},
  });
  try {
    const region = validateRegionsConfig(standIn.regions)!.regions["ap-southeast-2"];
    resetGraphqlClient();
    configureCloudClients(region, "ap-southeast-2", memoryStorage());
    const auth = new AuthStore(signInGateway);
    await auth.signInWithPassword("host@demo.test", "demo-pass-1");
    expect(auth.isAuthenticated).toBe(true);
    const sessionId = standIn.control.sessions({})[0].sessionId;

    const sentAt = new Map<string, number>();
    const latencies: number[] = [];
    const ready = new Set<string>();
    for (const language of LANGUAGES) {
      registry.register(`overlay-lang-${sessionId}-${language}`, doc.OnViewerTranslationUpdate, { sessionId, language }, {
        next: (message) => {
          const event = (message as { data: { onViewerTranslationUpdate: { resultId: string } } }).data.onViewerTranslationUpdate;
          if (event.resultId.startsWith("probe-")) ready.add(language);
          const sent = sentAt.get(event.resultId);
          if (sent !== undefined) latencies.push(performance.now() - sent);
        },
      });
    }
    // The subscriptions are acknowledged shortly after the socket opens.
    for (let round = 0; ready.size < LANGUAGES.length; round += 1) {
      if (round > 100) throw new Error(`only ${ready.size} subscriptions became ready`);
      for (const language of LANGUAGES) if (!ready.has(language)) standIn.control.pushCaption({ sessionId, language, translatedText: "probe", resultId: `probe-${round}-${language}` });
      await sleep(100);
    }

    const start = performance.now();
    let sent = 0;
    for (let tick = 0; tick < EVENTS_PER_SECOND * SECONDS; tick += 1) {
      const due = start + (tick * 1000) / EVENTS_PER_SECOND;
      await sleep(Math.max(0, due - performance.now()));
      for (const language of LANGUAGES) {
        const resultId = `r-${tick}-${language}`;
        sentAt.set(resultId, performance.now());
        standIn.control.pushCaption({ sessionId, language, translatedText: `caption ${tick}`, resultId, isPartial: tick % 3 !== 0 });
        sent += 1;
      }
    }
    await sleep(500);
    const sorted = [...latencies].sort((a, b) => a - b);
    const p50 = percentile(sorted, 50);
    const p99 = percentile(sorted, 99);
    console.info(`captions: ${latencies.length}/${sent} delivered, p50 ${p50.toFixed(2)} ms, p99 ${p99.toFixed(2)} ms, max ${sorted.at(-1)!.toFixed(2)} ms`);
    expect(latencies.length).toBe(sent);
    expect(p99).toBeLessThan(TARGET_P99_MS);
  } finally {
    registry.unregisterAll();
    await signInGateway.signOut().catch(() => {});
    await standIn.close();
  }
});
