// Peer: a broadcast server on the npm `ws` package, as a user would write one: every frame is
// sent to every open client. It serves "/ws?..." upgrades and one static file; control protocol
// in bench_common.hpp. By default `ws` never drops a slow client: what it cannot send yet waits
// in the socket's user-space write buffer (bufferedAmount), without a bound. With --bounded, as
// the overlay server does: a frame that finds 32 frames waiting there cuts the client off; what
// waits is still written, then a close 1001.
// Usage: node ws_server.mjs <node_modules folder> [--bounded] [<static target> <static file>]
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';

const require = createRequire(process.argv[2]);
const { WebSocketServer } = require('ws');
const bounded = process.argv[3] === '--bounded';
const [staticTarget, staticFile] = process.argv.slice(bounded ? 4 : 3);
const QUEUE_LIMIT_FRAMES = 32;
const staticBody = staticFile ? readFileSync(staticFile) : Buffer.alloc(0);

const server = createServer((request, response) => {
  const found = request.url === staticTarget;
  response.writeHead(found ? 200 : 404, {
    'Content-Type': found ? 'application/javascript' : 'text/plain; charset=utf-8',
    'Content-Length': found ? staticBody.length : 9,
    Connection: 'close',
  });
  response.end(found ? staticBody : 'Not found');
});
const wss = new WebSocketServer({ server, perMessageDeflate: false });

// The bytes one text message of that payload length takes on the wire, unmasked.
function wireBytes(length) {
  return length + (length < 126 ? 2 : length < 65536 ? 4 : 10);
}

// The same bytes as bench_common.hpp's frame_text.
function frameText(seq, sentNs, size) {
  const prefix = `{"tabId":"bench","type":"translation","resultId":"r${seq}","sentNs":${sentNs},"seq":${seq},"text":"`;
  const padding = Math.max(1, size - prefix.length - 2);
  return prefix + 'x'.repeat(padding) + '"}';
}

function run(rate, count, size) {
  const start = process.hrtime.bigint();
  const periodNs = 1e9 / rate;
  let seq = 0;
  const tick = () => {
    const elapsed = Number(process.hrtime.bigint() - start);
    while (seq < count && seq * periodNs <= elapsed) {
      // Encoded once and shared: the cheapest way `ws` offers to send one text to many.
      const bytes = Buffer.from(frameText(seq, process.hrtime.bigint(), size));
      const limit = QUEUE_LIMIT_FRAMES * wireBytes(bytes.length);
      for (const client of wss.clients) {
        if (client.readyState !== client.OPEN) continue;
        if (bounded && client.bufferedAmount >= limit) client.close(1001);
        else client.send(bytes, { binary: false });
      }
      seq += 1;
    }
    if (seq < count) {
      setTimeout(tick, Math.max(0, (seq * periodNs - elapsed) / 1e6));
    } else {
      process.stdout.write(`done ${count} ${process.hrtime.bigint() - start}\n`);
    }
  };
  tick();
}

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`ready ${server.address().port}\n`);
});
createInterface({ input: process.stdin }).on('line', (line) => {
  if (line === 'quit') process.exit(0);
  const [word, rate, count, size] = line.split(' ');
  if (word === 'run') run(Number(rate), Number(count), Number(size));
});
