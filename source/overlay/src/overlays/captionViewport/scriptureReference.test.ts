import { describe, expect, it } from "vitest";

import { englishBooks, portugueseBooks, spanishBooks, splitScriptureReferences } from "./scriptureReference";

const references = (text: string) =>
  splitScriptureReferences(text)
    .filter((run) => run.isReference)
    .map((run) => run.text);

describe("scripture references", () => {
  it("has the three book lists", () => {
    expect([englishBooks.length, portugueseBooks.length, spanishBooks.length]).toEqual([57, 57, 56]);
  });

  it.each([
    ["Read John 3:16 and 1 Corinthians 13:4–7 today", ["John 3:16", "1 Corinthians 13:4–7"]],
    ["john 3", ["john 3"]],
    ["Psalms 23 and Psalm 91:1 - 4", ["Psalms 23", "Psalm 91:1 - 4"]],
    ["II Kings 2:11", ["II Kings 2:11"]],
    ["First Peter 1:3", ["First Peter 1:3"]],
    ["Song of Solomon 2:4", ["Song of Solomon 2:4"]],
    ["Leia João 3:16 e Gênesis 1", ["João 3:16", "Gênesis 1"]],
    ["Primera Juan 4:8", ["Primera Juan 4:8"]],
    ["Éxodo 20:1-17", ["Éxodo 20:1-17"]],
    ["John said it", []],
    ["John without a number, then Mark", []],
    ["the truth 2 x", []],
    ["Remark 3", []],
    ["unJohn 3", []],
    ["ЖJohn 3", []],
    ["9John 3", []],
  ])("%s", (text, expected) => {
    expect(references(text)).toEqual(expected);
  });

  it("splits into plain and reference runs", () => {
    expect(splitScriptureReferences("See John 3:16.")).toEqual([
      { text: "See ", isReference: false },
      { text: "John 3:16", isReference: true },
      { text: ".", isReference: false },
    ]);
    expect(splitScriptureReferences("nothing here")).toEqual([{ text: "nothing here", isReference: false }]);
  });
});
