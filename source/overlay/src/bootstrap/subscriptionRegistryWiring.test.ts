import { describe, expect, it } from "vitest";

import { MessagesStore } from "../stores/messagesStore";
import { disruptionNotice } from "./subscriptionRegistryWiring";

describe("disruptionNotice", () => {
  it("shows one message while a disruption lasts and leaves other messages alone", () => {
    let id = 0;
    const messages = new MessagesStore({ newId: () => `m${++id}`, now: () => 0 });
    const notice = disruptionNotice(messages, () => "Live updates disrupted — reconnecting…");
    messages.push("other");
    notice(true);
    notice(true);
    expect(messages.items.map((item) => item.message)).toEqual(["Live updates disrupted — reconnecting…", "other"]);
    notice(false);
    notice(false);
    expect(messages.items.map((item) => item.message)).toEqual(["other"]);
    notice(true);
    expect(messages.count).toBe(2);
  });
});
