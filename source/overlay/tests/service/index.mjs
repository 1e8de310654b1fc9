// The stand-in translation service: Cognito, GraphQL with its real-time socket, the "/audio"
// Socket.IO namespace and a control API, on loopback ports over TLS for "localhost".
import { createServer as createHttpServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { ensureCertificate } from "./certificate.mjs";
import { createAudio } from "./audio.mjs";
import { createCognito } from "./cognito.mjs";
import { createControl } from "./control.mjs";
import { createDisruptions } from "./disruptions.mjs";
import { createFaults } from "./faults.mjs";
import { UNAUTHORIZED, checkDocument, executeOperation, formatErrors } from "./graphql.mjs";
import { BadInput, createModel } from "./model.mjs";
import { createRealtime } from "./realtime.mjs";
import { createTokenIssuer } from "./tokens.mjs";

export { DEMO_ACCOUNTS, DEMO_SESSION_ID, DEMO_VENUE_ID } from "./model.mjs";

const REGIONS_TEMPLATE = JSON.parse(readFileSync(new URL("./regions.json", import.meta.url), "utf8"));
// The control API's port when the stand-in runs on the fixed ports of regions.json.
export const FIXED_CONTROL_PORT = 47310;
const MAX_BODY = 8 * 1024 * 1024;
const LOG_LIMIT = 2000;
const JWT = /^[\w-]+\.[\w-]+\.[\w-]+$/;

const portOf = (url) => Number(new URL(url).port);

// Variables as the request log keeps them: values of password, token and secret fields left out.
const SECRET_KEY = /password|token|secret/i;
export function redact(value) {
  if (Array.isArray(value)) return value.map(redact);
  if (value === null || typeof value !== "object") return value;
  return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, SECRET_KEY.test(key) ? "[redacted]" : redact(item)]));
}

// Adds the listening server to `opened`. When the port cannot be had, closes the servers already
// opened, so that a start that fails leaves no port held, and fails naming the port.
function listen(server, port, opened) {
  return new Promise((resolve, reject) => {
    server.once("error", (error) => {
      for (const other of opened) other.close();
      opened.length = 0;
      reject(Object.assign(new Error(`the stand-in cannot listen on 127.0.0.1:${port}: ${error.message}`), { code: error.code }));
    });
    server.listen(port, "127.0.0.1", () => {
      server.removeAllListeners("error");
      opened.push(server);
      resolve(server.address().port);
    });
  });
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on("data", (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new BadInput("request body too large"));
        request.destroy();
      } else chunks.push(chunk);
    });
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    request.on("error", reject);
  });
}

function cors(request, response) {
  response.setHeader("Access-Control-Allow-Origin", request.headers.origin ?? "*");
  response.setHeader("Vary", "Origin");
  response.setHeader("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  response.setHeader("Access-Control-Allow-Headers", request.headers["access-control-request-headers"] ?? "content-type");
  response.setHeader("Access-Control-Max-Age", "600");
}

function sendJson(response, status, body, contentType = "application/json") {
  const text = JSON.stringify(body);
  response.writeHead(status, { "content-type": contentType, "content-length": Buffer.byteLength(text) });
  response.end(text);
}

/**
 * Starts the stand-in. Options:
 * - fixedPorts: serve the ports of tests/service/regions.json (the test variant's) and FIXED_CONTROL_PORT;
 * - certificate: {cert, key} PEM texts; default the pair of DORVANE_STANDIN_CERT/DORVANE_STANDIN_KEY
 *   (set by the Vitest global setup), else a pair made in a temporary directory;
 * - certificateDir: make or reuse the pair in this directory;
 * - hostMonitorOutputs: the regions configuration's capability (false by default);
 * - keepAliveMs: interval of the real-time "ka" messages;
 * - onCode(email, code): told of every sign-in code the user pool sends.
 */
export async function startStandIn(options = {}) {
  let temporaryDir = null;
  let certificate = options.certificate;
  if (!certificate && options.certificateDir) certificate = ensureCertificate(options.certificateDir);
  if (!certificate && process.env.DORVANE_STANDIN_CERT && process.env.DORVANE_STANDIN_KEY) {
    certificate = { cert: readFileSync(process.env.DORVANE_STANDIN_CERT, "utf8"), key: readFileSync(process.env.DORVANE_STANDIN_KEY, "utf8") };
  }
  if (!certificate) {
    temporaryDir = mkdtempSync(join(tmpdir(), "dorvane-standin-"));
    certificate = ensureCertificate(temporaryDir);
  }

  const model = createModel({ onCode: options.onCode });
  const tokens = await createTokenIssuer();
  const faults = createFaults();
  const disruptions = createDisruptions();
  const requests = [];
  let sequence = 0;
  const log = (entry) => {
    requests.push({ seq: ++sequence, at: Date.now(), ...entry });
    if (requests.length > LOG_LIMIT) requests.splice(0, requests.length - LOG_LIMIT);
  };
  const cognito = createCognito({ model, tokens });

  // Who is calling: {account, authMode} or {account: null, authMode, message}.
  async function authenticate(pool, headers, { realtime = false } = {}) {
    const authorization = headers.authorization ?? headers.Authorization;
    const apiKey = headers["x-api-key"] ?? headers["X-Api-Key"];
    if (typeof authorization === "string" && authorization !== "") {
      if (!JWT.test(authorization)) return { account: null, authMode: "userPool", message: "Authorization must be the token alone" };
      const { claims, reason } = await tokens.verify(pool, authorization, "access");
      const account = claims && model.state.accounts.get(claims.username);
      if (!account) return { account: null, authMode: "userPool", message: `Token rejected (${reason ?? "unknown user"})` };
      return { account, authMode: "userPool" };
    }
    if (typeof apiKey === "string" && apiKey !== "" && !realtime) {
      if (apiKey !== pool.apiKey) return { account: null, authMode: "apiKey", message: "Unknown API key" };
      return { account: null, authMode: "apiKey" };
    }
    return { account: null, authMode: "none", message: UNAUTHORIZED.message };
  }

  const realtime = createRealtime({ model, authenticate, faults, log: (entry) => log({ ...entry, variables: redact(entry.variables) }), keepAliveMs: options.keepAliveMs, disruptions });

  async function handleCognito(pool, request, response) {
    const target = String(request.headers["x-amz-target"] ?? "").replace(/^AWSCognitoIdentityProviderService\./, "");
    const entry = { service: "cognito", operation: target || "(none)", pool: pool.poolId };
    if (faults.hold(target, request.socket)) {
      log({ ...entry, status: "held" });
      return;
    }
    const fault = faults.fault(target);
    if (fault?.mode === "reset") {
      log({ ...entry, status: "reset" });
      request.socket.destroy();
      return;
    }
    let body;
    try {
      body = JSON.parse(await readBody(request));
    } catch {
      body = null;
    }
    await faults.delay(target);
    if (fault) {
      log({ ...entry, status: fault.mode });
      if (fault.mode === "http-500") return sendJson(response, 500, { __type: "InternalErrorException", message: fault.message }, "application/x-amz-json-1.1");
      return sendJson(response, fault.exception === "InternalErrorException" ? 500 : 400, { __type: fault.exception, message: fault.message }, "application/x-amz-json-1.1");
    }
    const noted = {};
    const answer = await cognito.handle(pool, target, body, (parts) => Object.assign(noted, parts));
    log({ ...entry, ...noted, status: answer.status === 200 ? "ok" : answer.body.__type });
    sendJson(response, answer.status, answer.body, "application/x-amz-json-1.1");
  }

  async function handleGraphql(pool, request, response) {
    const entry = { service: "graphql", pool: pool.poolId };
    let body;
    try {
      body = JSON.parse(await readBody(request));
    } catch {
      log({ ...entry, operation: "(unparsed)", status: "bad-request" });
      return sendJson(response, 400, { errors: [{ errorType: "MalformedHttpRequestException", message: "Body is not JSON" }] });
    }
    const checked = checkDocument(body?.query, body?.operationName);
    Object.assign(entry, { operation: checked.name ?? "(invalid)", query: body?.query, variables: redact(body?.variables ?? {}) });
    const auth = await authenticate(pool, request.headers);
    entry.authMode = auth.authMode;
    entry.username = auth.account?.username;
    const apiKeyAllowed = auth.authMode === "apiKey" && !auth.message && checked.name === "CheckUserExists";
    if (!auth.account && !apiKeyAllowed) {
      log({ ...entry, status: 401 });
      return sendJson(response, 401, { errors: [{ ...UNAUTHORIZED, message: auth.message ?? "API key not allowed for this operation" }] });
    }
    if (checked.errors) {
      log({ ...entry, status: "invalid", errors: checked.errors.map((e) => e.message) });
      return sendJson(response, 400, { data: null, errors: checked.errors });
    }
    if (faults.hold(checked.name, request.socket)) {
      log({ ...entry, status: "held" });
      return;
    }
    const fault = faults.fault(checked.name);
    if (fault?.mode === "reset") {
      log({ ...entry, status: "reset" });
      request.socket.destroy();
      return;
    }
    await faults.delay(checked.name);
    if (fault) {
      log({ ...entry, status: fault.mode });
      if (fault.mode === "http-500") return sendJson(response, 500, { errors: [{ errorType: "InternalFailure", message: fault.message }] });
      return sendJson(response, 200, { data: { [checked.field]: null }, errors: [{ errorType: "StandInFault", message: fault.message, path: [checked.field] }] });
    }
    const result = await executeOperation({ model, account: auth.account, regionCode: pool.regionCode, checked, variables: body.variables ?? {} });
    const answer = result.errors ? { data: result.data ?? null, errors: formatErrors(result.errors) } : { data: result.data };
    log({ ...entry, status: result.errors ? "errors" : "ok", ...(result.errors ? { errors: answer.errors.map((e) => e.message) } : {}) });
    sendJson(response, 200, answer);
  }

  function serviceHandler(pool) {
    return async (request, response) => {
      if (disruptions.inOutage) {
        log({ service: "http", operation: "request", status: "outage" });
        request.socket.destroy();
        return;
      }
      cors(request, response);
      try {
        if (request.method === "OPTIONS") {
          response.writeHead(204);
          response.end();
          return;
        }
        const path = new URL(request.url, "https://localhost").pathname;
        if (request.method === "POST" && path === "/cognito") return await handleCognito(pool, request, response);
        if (request.method === "POST" && path === "/graphql") return await handleGraphql(pool, request, response);
        sendJson(response, 404, { message: "Not found" });
      } catch (error) {
        if (!response.headersSent) sendJson(response, error instanceof BadInput ? 400 : 500, { message: error.message });
        else response.destroy();
      }
    };
  }

  // One TLS server per region: /cognito, /graphql and /graphql/realtime.
  const tls = { cert: certificate.cert, key: certificate.key };
  const regionCodes = Object.keys(REGIONS_TEMPLATE.regions);
  const servers = [];
  const regions = structuredClone(REGIONS_TEMPLATE);
  regions.capabilities = { hostMonitorOutputs: options.hostMonitorOutputs === true };
  const pools = {};
  for (const code of regionCodes) {
    const template = REGIONS_TEMPLATE.regions[code];
    const pool = { regionCode: code, poolId: template.cognitoPoolId, clientId: template.cognitoClientId, apiKey: template.apiKey };
    const server = createHttpsServer(tls, serviceHandler(pool));
    server.on("upgrade", (request, socket, head) => {
      const path = new URL(request.url, "https://localhost").pathname;
      if (path === "/graphql/realtime") realtime.upgrade(pool, request, socket, head);
      else socket.destroy();
    });
    const port = await listen(server, options.fixedPorts ? portOf(template.graphqlUrl) : 0, servers);
    const base = `https://localhost:${port}`;
    pool.issuer = `${base}/cognito/${pool.poolId}`;
    pools[code] = pool;
    Object.assign(regions.regions[code], {
      graphqlUrl: `${base}/graphql`,
      cognitoEndpoint: `${base}/cognito`,
    });
  }

  // The audio endpoint takes the id token of any of the regions' pools: {account, tokenId} or null.
  const audio = createAudio({
    model,
    log: (entry) => log({ ...entry, variables: redact(entry.variables) }),
    async verifyIdToken(token) {
      for (const pool of Object.values(pools)) {
        const { claims } = await tokens.verify(pool, token, "id");
        const account = claims && model.state.accounts.get(claims["cognito:username"]);
        if (account) return { account, tokenId: claims.jti };
      }
      return null;
    },
  });
  const audioServer = createHttpsServer(tls);
  // The audio endpoint's TCP connections, so a whole-service outage can cut them and refuse new ones.
  const audioSockets = new Set();
  audioServer.on("connection", (socket) => {
    if (disruptions.audioInOutage) {
      log({ service: "audio", operation: "connect", status: "outage" });
      socket.destroy();
      return;
    }
    audioSockets.add(socket);
    socket.on("close", () => audioSockets.delete(socket));
  });
  const audioConnections = {
    dropAll() {
      const cut = audioSockets.size;
      for (const socket of [...audioSockets]) socket.destroy();
      return cut;
    },
  };
  audio.attach(audioServer);
  const audioPort = await listen(audioServer, options.fixedPorts ? portOf(REGIONS_TEMPLATE.regions[regionCodes[0]].audioUrl) : 0, servers);
  for (const code of regionCodes) regions.regions[code].audioUrl = `https://localhost:${audioPort}`;

  const control = createControl({ model, tokens, primaryPool: pools[regions.primary], faults, disruptions, realtime, cognito, audio, audioConnections, requests, clearRequests: () => requests.splice(0) });
  const controlServer = createHttpServer(async (request, response) => {
    try {
      const url = new URL(request.url, "http://127.0.0.1");
      const action = url.pathname.slice(1);
      if (!Object.hasOwn(control, action)) return sendJson(response, 404, { error: `unknown action ${action}` });
      let argument;
      if (request.method === "POST") {
        const text = await readBody(request);
        argument = text.trim() === "" ? {} : JSON.parse(text);
      } else if (request.method === "GET") {
        argument = Object.fromEntries(url.searchParams);
      } else return sendJson(response, 405, { error: "use GET or POST" });
      sendJson(response, 200, { result: (await control[action](argument)) ?? null });
    } catch (error) {
      const bad = error instanceof BadInput || error instanceof SyntaxError;
      sendJson(response, bad ? 400 : 500, { error: error.message });
    }
  });
  const controlPort = await listen(controlServer, options.fixedPorts ? FIXED_CONTROL_PORT : 0, servers);

  const primary = regions.regions[regions.primary];
  const urls = {
    cognito: primary.cognitoEndpoint,
    graphql: primary.graphqlUrl,
    realtime: primary.graphqlUrl.replace(/^https:/, "wss:") + "/realtime",
    control: `http://127.0.0.1:${controlPort}`,
    audio: primary.audioUrl,
  };

  return {
    urls,
    regions,
    caPem: certificate.cert,
    control,
    pools,
    async close() {
      realtime.close();
      audio.close();
      model.close();
      await Promise.all(
        servers.map((server) => new Promise((resolve) => {
          server.closeAllConnections?.();
          server.close(() => resolve());
        })),
      );
      if (temporaryDir) rmSync(temporaryDir, { recursive: true, force: true });
    },
  };
}
