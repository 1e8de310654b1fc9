// The context-document upload shared by the session form and the in-session edit: size and type
// checks before any read, Base64 of the bytes, and the drop of an answer that a later pick overtook.

import type { SessionContext } from "../../stores/sessionDraft";
import type { ProcessContextDocument } from "./sessionsHost";

export const CONTEXT_DOCUMENT_MAX_BYTES = 768000;
export const CONTEXT_DOCUMENT_EXTENSIONS = ["pdf", "doc", "docx", "txt", "md", "html", "htm", "png", "jpg", "jpeg", "gif", "webp"];
export const CONTEXT_DOCUMENT_ACCEPT = CONTEXT_DOCUMENT_EXTENSIONS.map((extension) => `.${extension}`).join(",");
export const FALLBACK_MEDIA_TYPE = "application/octet-stream";

export const UPLOAD_ERROR_KEYS = {
  tooLarge: "session.contextFileTooLarge",
  unsupported: "session.contextUnsupported",
  failed: "session.contextDocumentError",
} as const;

export type UploadOutcome =
  | { kind: "context"; context: SessionContext }
  | { kind: "error"; key: (typeof UPLOAD_ERROR_KEYS)[keyof typeof UPLOAD_ERROR_KEYS] }
  | { kind: "overtaken" };

// A name without a point is its own extension.
export function fileExtension(name: string): string {
  return name.slice(name.lastIndexOf(".") + 1).toLowerCase();
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  const CHUNK = 0x8000;
  for (let at = 0; at < bytes.length; at += CHUNK) binary += String.fromCharCode(...bytes.subarray(at, at + CHUNK));
  return btoa(binary);
}

async function readBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === "function") return new Uint8Array(await file.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsArrayBuffer(file);
  });
}

export type ContextUploader = (file: File, process: ProcessContextDocument) => Promise<UploadOutcome>;

// Each uploader numbers its picks; only the latest pick's answer counts.
export function contextUploader(): ContextUploader {
  let latest = 0;
  return async (file, process) => {
    const pick = ++latest;
    const outcome = await runUpload(file, process);
    return pick === latest ? outcome : { kind: "overtaken" };
  };
}

async function runUpload(file: File, process: ProcessContextDocument): Promise<UploadOutcome> {
  if (file.size > CONTEXT_DOCUMENT_MAX_BYTES) return { kind: "error", key: UPLOAD_ERROR_KEYS.tooLarge };
  if (!CONTEXT_DOCUMENT_EXTENSIONS.includes(fileExtension(file.name))) return { kind: "error", key: UPLOAD_ERROR_KEYS.unsupported };
  try {
    const base64 = bytesToBase64(await readBytes(file));
    const answer = await process(base64, file.name, file.type || FALLBACK_MEDIA_TYPE);
    return answer ? { kind: "context", context: answer.context } : { kind: "error", key: UPLOAD_ERROR_KEYS.failed };
  } catch {
    return { kind: "error", key: UPLOAD_ERROR_KEYS.failed };
  }
}
