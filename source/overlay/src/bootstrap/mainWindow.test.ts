import { runInAction } from "mobx";
import { describe, expect, it } from "vitest";

import { applicationPorts, createMainWindow } from "./mainWindow";

describe("createMainWindow", () => {
  it("forgets the profile, the hosting data and the selected session of the account", () => {
    const page = createMainWindow(applicationPorts);
    runInAction(() => {
      page.profileStore.profile = { cognitoUsername: "u1" };
      page.hostStore.venues = [{ venueId: "v1" }];
    });
    page.sessionSelectionStore.select({ sessionId: "s1", sessionName: "Morning" });
    page.forgetAccount();
    expect([page.profileStore.profile, page.hostStore.venues, page.sessionSelectionStore.selectedSession]).toEqual([null, [], null]);
  });
});
