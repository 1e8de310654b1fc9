import { describe, expect, it } from "vitest";

import { joinClassNames } from "./joinClassNames";

describe("joinClassNames", () => {
  it.each([
    [[], ""],
    [["ui-button"], "ui-button"],
    [["ui-button", "ui-button--primary", "extra"], "ui-button ui-button--primary extra"],
    [["ui-button", false, "", null, undefined, "extra"], "ui-button extra"],
    [[false, "only"], "only"],
  ] as const)("%j gives %j", (parts, joined) => {
    expect(joinClassNames(...parts)).toBe(joined);
  });
});
