// What the stand-in's "/audio" endpoint has received, read through its control API, for tests of
// the audio client.

import type { AudioStream, StandIn } from "../../tests/service/index.mjs";

export interface ReceivedBlock {
  bytes: Buffer;
  // The number of the namespace connection it came over, 1 for the first.
  connection: number;
}

export const receivedMetadata = (standIn: StandIn): Record<string, unknown>[] =>
  standIn.control.audioStreams().flatMap((stream) => stream.metadata);

export const receivedBlocks = (standIn: StandIn): ReceivedBlock[] =>
  standIn.control
    .audioStreams({ blocks: true, bytes: true })
    .flatMap((stream, index) => (stream.blocks ?? []).map((block) => ({ bytes: Buffer.from(block.bytes ?? "", "base64"), connection: index + 1 })));

// The jti of the id token of every handshake, null where the token was refused.
export const handshakeTokenIds = (standIn: StandIn): (string | null)[] =>
  standIn.control.audioHandshakes().map((handshake) => handshake.tokenId);

export function latestStream(standIn: StandIn): AudioStream {
  const stream = standIn.control.audioStreams().at(-1);
  if (!stream) throw new Error("no audio connection yet");
  return stream;
}
