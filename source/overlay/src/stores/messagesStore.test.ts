import { autorun } from "mobx";
import { describe, expect, it } from "vitest";

import { MessagesStore } from "./messagesStore";

function store() {
  let clock = 1000;
  let next = 0;
  return new MessagesStore({ now: () => (clock += 10), newId: () => `id-${++next}` });
}

describe("MessagesStore", () => {
  it("puts the newest message first with its id and time", () => {
    const messages = store();
    messages.push("Live updates disrupted — reconnecting…");
    messages.push("second");
    expect(messages.items).toEqual([
      { id: "id-2", message: "second", createdAt: 1020 },
      { id: "id-1", message: "Live updates disrupted — reconnecting…", createdAt: 1010 },
    ]);
    expect(messages.count).toBe(2);
  });

  it("dismisses by id, ignores an unknown id and clears", () => {
    const messages = store();
    ["a", "b", "c"].forEach((text) => messages.push(text));
    messages.dismiss("id-2");
    messages.dismiss("unknown");
    expect(messages.items.map((item) => item.message)).toEqual(["c", "a"]);
    messages.clear();
    expect(messages.count).toBe(0);
  });

  it("tells observers about every change of the count", () => {
    const messages = store();
    const counts: number[] = [];
    const stop = autorun(() => counts.push(messages.count));
    messages.push("a");
    messages.push("b");
    messages.dismiss("id-1");
    messages.clear();
    stop();
    expect(counts).toEqual([0, 1, 2, 1, 0]);
  });

  it("gives real messages distinct random ids", () => {
    const messages = new MessagesStore();
    messages.push("a");
    messages.push("b");
    const [b, a] = messages.items;
    expect(a.id).not.toBe(b.id);
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
