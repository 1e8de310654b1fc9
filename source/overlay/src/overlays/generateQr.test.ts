import { describe, expect, it } from "vitest";

import { generateQr } from "./generateQr";

function pngSize(dataUrl: string): { width: number; height: number } {
  const bytes = Buffer.from(dataUrl.slice("data:image/png;base64,".length), "base64");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe("generateQr", () => {
  it("makes a 256 px PNG of a link", async () => {
    const image = await generateQr("https://join.example.invalid/s/abc");
    expect(image?.startsWith("data:image/png;base64,")).toBe(true);
    expect(pngSize(image as string)).toEqual({ width: 256, height: 256 });
  });

  it("gives null for an empty link or one too long to encode", async () => {
    expect(await generateQr("")).toBeNull();
    expect(await generateQr("x".repeat(5000))).toBeNull();
  });
});
