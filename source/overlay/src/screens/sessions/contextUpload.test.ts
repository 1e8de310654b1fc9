import { describe, expect, it, vi } from "vitest";

import { deferred } from "../../test-helpers/deferred";
import { contextUploader, fileExtension, type UploadOutcome } from "./contextUpload";

function fileOf(size: number, name: string, type = "") {
  return new File([new Uint8Array(size).fill(65)], name, { type });
}

const answered = async () => ({ context: { text: "from document" } });

describe("context upload", () => {
  it.each([
    [768000, "talk.pdf", { kind: "context", context: { text: "from document" } }],
    [768001, "talk.pdf", { kind: "error", key: "session.contextFileTooLarge" }],
    [768001, "notes", { kind: "error", key: "session.contextFileTooLarge" }],
    [10, "SLIDES.PDF", { kind: "context", context: { text: "from document" } }],
    [10, "notes", { kind: "error", key: "session.contextUnsupported" }],
    [10, "archive.zip", { kind: "error", key: "session.contextUnsupported" }],
  ])("%d bytes named %s", async (size, name, expected) => {
    const process = vi.fn(answered);
    expect(await contextUploader()(fileOf(size, name), process)).toEqual(expected);
    // Refused files are never read nor sent.
    expect(process).toHaveBeenCalledTimes(expected.kind === "context" ? 1 : 0);
  });

  it("sends the bytes in Base64 with the file's type, else the fallback type", async () => {
    const process = vi.fn(answered);
    const upload = contextUploader();
    await upload(new File(["Hi!"], "a.txt", { type: "text/plain" }), process);
    await upload(new File(["Hi!"], "a.md"), process);
    expect(process.mock.calls).toEqual([
      ["SGkh", "a.txt", "text/plain"],
      ["SGkh", "a.md", "application/octet-stream"],
    ]);
  });

  it("gives the document text when the service answers nothing or fails", async () => {
    const upload = contextUploader();
    expect(await upload(fileOf(3, "a.txt"), async () => null)).toEqual({ kind: "error", key: "session.contextDocumentError" });
    expect(await upload(fileOf(3, "a.txt"), async () => Promise.reject(new Error("down")))).toEqual({
      kind: "error",
      key: "session.contextDocumentError",
    });
  });

  it("drops an answer that a later pick overtook; the same file twice uploads twice", async () => {
    const first = deferred<{ context: { text: string } }>();
    const process = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValueOnce({ context: { text: "second" } });
    const upload = contextUploader();
    const file = fileOf(3, "same.txt");
    const earlier = upload(file, process);
    const later: UploadOutcome = await upload(file, process);
    first.resolve({ context: { text: "first" } });
    expect([await earlier, later]).toEqual([{ kind: "overtaken" }, { kind: "context", context: { text: "second" } }]);
    expect(process).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["a.b.DOCX", "docx"],
    ["notes", "notes"],
    ["trailing.", ""],
  ])("extension of %s is %s", (name, extension) => {
    expect(fileExtension(name)).toBe(extension);
  });
});
