// @vitest-environment node
// Creating a session from the form's draft through the real hosting store against the stand-in.
import { beforeEach, describe, expect, it } from "vitest";

import type { StandIn } from "../../../tests/service/index.mjs";
import { hostApi } from "../../services/cloud/graphql/api";
import { HostStore } from "../../stores/hostStore";
import { defaultSessionDraft } from "../../stores/sessionDraft";
import { readLastSessionDraft, saveLastSessionDraft } from "../../stores/sessionPresetsStore";
import { memoryStorage } from "../../test-helpers/fakeSessionDeps";
import { DEMO_HOST, signInFresh, standInForFile } from "../../test-helpers/standInSession";
import { createSessionFromDraft } from "./createSessionSteps";

let standIn: StandIn;

standInForFile((started) => (standIn = started), { configure: true });
beforeEach(() => signInFresh(standIn));

const SUNDAY = new Date(2026, 7, 23, 9, 5).getTime();

async function hostWithVenues() {
  standIn.control.addVenue({ email: DEMO_HOST.email, venueName: "Annex" });
  const host = new HostStore({ api: hostApi });
  await host.fetchMyVenues();
  return host;
}

describe("creating a session at the stand-in", () => {
  it("creates with the expanded name, updates the venue's Wi-Fi when asked and keeps the last draft without it", async () => {
    const host = await hostWithVenues();
    expect(host.venues.map((venue) => venue.venueName)).toEqual(["Annex", "Demo Chapel"]);
    const venue = host.venues[0];
    const storage = memoryStorage();
    const draft = {
      ...defaultSessionDraft(venue),
      sessionName: "{venue} {date}",
      inputLanguage: "en",
      sendStats: false,
      wifiNetworkName: "Annex Guest",
      wifiPassword: "annex-pw-1",
    };
    const outcome = await createSessionFromDraft({
      host,
      venue,
      draft,
      updateVenueWifi: true,
      warningStands: false,
      hostsAnotherSession: () => false,
      now: () => SUNDAY,
      saveLastDraft: (venueId, saved) => saveLastSessionDraft(venueId, saved, storage),
    });
    if (outcome.kind !== "created") throw new Error(`not created: ${JSON.stringify(outcome)}`);
    expect(outcome.created).toMatchObject({ sessionName: "Annex 2026-08-23", venueId: venue.venueId });
    expect(standIn.control.session({ sessionId: outcome.created.sessionId })).toMatchObject({
      sessionName: "Annex 2026-08-23",
      wifiNetworkName: "Annex Guest",
      wifiPassword: "annex-pw-1",
    });
    await host.fetchMyVenues();
    expect(host.venues[0]).toMatchObject({ wifiNetworkName: "Annex Guest", wifiPassword: "annex-pw-1" });
    expect(readLastSessionDraft(venue.venueId, storage)).toMatchObject({ sessionName: "Annex 2026-08-23", wifiNetworkName: "", wifiPassword: "" });
  });

  it("shows the service's refusal and creates nothing when validation or another session stops it", async () => {
    const host = await hostWithVenues();
    const venue = host.venues[0];
    const base = {
      host,
      venue,
      updateVenueWifi: false,
      warningStands: false,
      now: () => SUNDAY,
      saveLastDraft: () => {},
    };
    const draft = { ...defaultSessionDraft(venue), sessionName: "Evening", inputLanguage: "en", sendStats: false };
    const before = standIn.control.sessions().length;
    expect(await createSessionFromDraft({ ...base, draft, hostsAnotherSession: () => true })).toEqual({ kind: "error", key: "session.anotherSessionRunning" });
    expect(await createSessionFromDraft({ ...base, draft: { ...draft, inputLanguage: "" }, hostsAnotherSession: () => false })).toEqual({
      kind: "error",
      text: "Choose a source language",
      field: "inputLanguage",
    });
    standIn.control.failNext({ operation: "CreateHostSession", mode: "graphql-error" });
    const failed = await createSessionFromDraft({ ...base, draft, hostsAnotherSession: () => false });
    expect(failed.kind).toBe("error");
    expect("text" in failed && failed.text).toBe(host.error);
    expect(standIn.control.sessions().length).toBe(before);
  });

  it("the demo venue has an e-mail, so a fresh form with a name and a language creates", async () => {
    const host = await hostWithVenues();
    const venue = host.venues.find((candidate) => candidate.venueName === "Demo Chapel")!;
    expect(venue.email).toMatch(/@/);
    const outcome = await createSessionFromDraft({
      host,
      venue,
      draft: { ...defaultSessionDraft(venue), sessionName: "First", inputLanguage: "en" },
      updateVenueWifi: false,
      warningStands: false,
      hostsAnotherSession: () => false,
      now: () => SUNDAY,
      saveLastDraft: () => {},
    });
    expect(outcome.kind).toBe("created");
  });

  it("reads a session outside the listing from the service with its status and venue", async () => {
    const host = await hostWithVenues();
    await host.fetchMyHostedSessions("TERMINATED", "TODAY");
    const demo = standIn.control.sessions().find((session: { sessionName?: string }) => session.sessionName === "Demo service") as { sessionId: string; sessionStatus: string };
    expect(host.hostedSessions.some((row) => row.sessionId === demo.sessionId)).toBe(false);
    expect(await host.lookUpSession(demo.sessionId)).toBe(true);
    expect(host.hostedSessions[0]).toMatchObject({ sessionId: demo.sessionId, sessionName: "Demo service", sessionStatus: demo.sessionStatus, venueId: "venue-demo" });
  });
});
