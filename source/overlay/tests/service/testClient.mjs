// A bare client of the stand-in for its own tests: password sign-in, GraphQL over HTTP and one
// AppSync real-time subscription at a time.
import { WebSocket } from "ws";

export async function signInClient(standIn, email, password, code = standIn.regions.primary) {
  const region = standIn.regions.regions[code];
  const response = await fetch(region.cognitoEndpoint, {
    method: "POST",
    headers: { "content-type": "application/x-amz-json-1.1", "x-amz-target": "AWSCognitoIdentityProviderService.InitiateAuth" },
    body: JSON.stringify({ AuthFlow: "USER_PASSWORD_AUTH", ClientId: region.cognitoClientId, AuthParameters: { USERNAME: email, PASSWORD: password } }),
  });
  const tokens = (await response.json()).AuthenticationResult;
  const accessToken = tokens.AccessToken;

  async function gql(query, variables = {}) {
    const answer = await fetch(region.graphqlUrl, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: accessToken },
      body: JSON.stringify({ query, variables }),
    });
    const body = await answer.json();
    if (body.errors) throw new Error(body.errors.map((error) => error.message).join("; "));
    return Object.values(body.data)[0];
  }

  function subscribe(query, variables) {
    const host = new URL(region.graphqlUrl).host;
    const header = Buffer.from(JSON.stringify({ Authorization: accessToken, host })).toString("base64url");
    const socket = new WebSocket(`${region.graphqlUrl.replace("https:", "wss:")}/realtime`, ["graphql-ws", `header-${header}`]);
    const events = [];
    const started = new Promise((resolve, reject) => {
      socket.on("open", () => socket.send(JSON.stringify({ type: "connection_init" })));
      socket.on("message", (raw) => {
        const message = JSON.parse(String(raw));
        if (message.type === "connection_ack") {
          const payload = { data: JSON.stringify({ query, variables }), extensions: { authorization: { Authorization: accessToken, host } } };
          socket.send(JSON.stringify({ id: "1", type: "start", payload }));
        }
        if (message.type === "start_ack") resolve();
        if (message.type === "error" || message.type === "connection_error") reject(new Error(JSON.stringify(message.payload)));
        if (message.type === "data") events.push(Object.values(message.payload.data)[0]);
      });
    });
    return { events, started, close: () => socket.close() };
  }

  return { tokens, gql, subscribe };
}
