// The Cognito user-pool JSON protocol (X-Amz-Target) as the sign-in client uses it: custom
// authentication with an e-mail code, password sign-in, refresh, revocation and user attributes.
import { randomBytes } from "node:crypto";

const SIGN_IN_SESSION_MS = 3 * 60 * 1000;
const CODE_ATTEMPTS = 3;

export class CognitoError extends Error {
  constructor(name, message, status = 400) {
    super(message);
    this.name = name;
    this.status = status;
  }
}

const notAuthorized = (message = "Incorrect username or password.") => new CognitoError("NotAuthorizedException", message);
// The app client rotates refresh tokens: refreshing goes through GetTokensFromRefreshToken only.
const refreshFlowRefused = () => new CognitoError("InvalidParameterException", "Auth flow not enabled for this client");
const rotatedOut = () => new CognitoError("RefreshTokenReuseException", "Refresh token has been invalidated by rotation.");

export function createCognito({ model, tokens }) {
  // Pending custom-auth sign-ins by Session text: {username, clientId, code, attempts, expiresAt}.
  const pending = new Map();

  const openSession = (record) => {
    const session = randomBytes(32).toString("base64url");
    pending.set(session, { ...record, expiresAt: Date.now() + SIGN_IN_SESSION_MS });
    return session;
  };

  const requireClient = (pool, clientId) => {
    if (clientId !== pool.clientId) throw new CognitoError("ResourceNotFoundException", `User pool client ${clientId} does not exist.`);
  };

  const accountOf = (identifier) => {
    const account = model.findAccount(identifier);
    if (!account) throw new CognitoError("UserNotFoundException", "User does not exist.");
    return account;
  };

  const customChallenge = (account, session) => ({
    ChallengeName: "CUSTOM_CHALLENGE",
    Session: session,
    ChallengeParameters: { USERNAME: account.username, email: account.email },
  });

  const handlers = {
    async InitiateAuth(pool, body, note) {
      requireClient(pool, body.ClientId);
      const parameters = body.AuthParameters ?? {};
      note({ authFlow: body.AuthFlow, username: parameters.USERNAME, clientMetadata: body.ClientMetadata ?? null });
      switch (body.AuthFlow) {
        case "CUSTOM_AUTH": {
          const account = accountOf(parameters.USERNAME);
          if (parameters.SRP_A) throw new CognitoError("InvalidParameterException", "SRP is not used by this pool.");
          model.issueCode(account.email);
          return customChallenge(account, openSession({ username: account.username, clientId: pool.clientId, attempts: 0 }));
        }
        case "USER_PASSWORD_AUTH": {
          const account = accountOf(parameters.USERNAME);
          if (!account.password || parameters.PASSWORD !== account.password) throw notAuthorized();
          return { AuthenticationResult: await tokens.signIn(pool, account), ChallengeParameters: {} };
        }
        case "REFRESH_TOKEN_AUTH":
        case "REFRESH_TOKEN":
          throw refreshFlowRefused();
        default:
          throw new CognitoError("InvalidParameterException", `Unsupported AuthFlow ${body.AuthFlow}`);
      }
    },
    async RespondToAuthChallenge(pool, body, note) {
      requireClient(pool, body.ClientId);
      const responses = body.ChallengeResponses ?? {};
      note({ challengeName: body.ChallengeName, username: responses.USERNAME });
      if (body.ChallengeName !== "CUSTOM_CHALLENGE") throw new CognitoError("InvalidParameterException", `Unsupported challenge ${body.ChallengeName}`);
      const record = pending.get(body.Session);
      pending.delete(body.Session);
      if (!record || record.expiresAt < Date.now() || record.clientId !== pool.clientId) throw notAuthorized("Invalid session for the user, session is expired.");
      const account = model.state.accounts.get(record.username);
      if (!account || (responses.USERNAME !== account.username && model.findAccount(responses.USERNAME) !== account)) throw notAuthorized();
      if (responses.ANSWER === model.lastCode(account.email)) {
        model.markOtpVerified(account);
        return { AuthenticationResult: await tokens.signIn(pool, account), ChallengeParameters: {} };
      }
      const attempts = record.attempts + 1;
      if (attempts >= CODE_ATTEMPTS) throw notAuthorized("Incorrect username or password.");
      return customChallenge(account, openSession({ ...record, attempts }));
    },
    GetTokensFromRefreshToken(pool, body) {
      requireClient(pool, body.ClientId);
      return refresh(pool, body.RefreshToken);
    },
    RevokeToken(pool, body) {
      requireClient(pool, body.ClientId);
      if (!tokens.revokeRefreshToken(pool, body.Token)) throw new CognitoError("UnsupportedTokenTypeException", "Unsupported token type.");
      return {};
    },
    async GetUser(pool, body) {
      const account = await accessAccount(pool, body.AccessToken);
      return {
        Username: account.username,
        UserAttributes: [
          { Name: "sub", Value: account.sub },
          { Name: "email", Value: account.email },
          { Name: "email_verified", Value: "true" },
          { Name: "name", Value: account.name },
        ],
      };
    },
    async GlobalSignOut(pool, body) {
      const account = await accessAccount(pool, body.AccessToken);
      tokens.revokeUser(account.username);
      return {};
    },
  };

  async function accessAccount(pool, token) {
    const { claims, reason } = await tokens.verify(pool, token, "access");
    if (!claims) throw notAuthorized(reason === "expired" ? "Access Token has expired" : "Invalid Access Token");
    const account = model.state.accounts.get(claims.username);
    if (!account) throw new CognitoError("UserNotFoundException", "User does not exist.");
    return account;
  }

  async function refresh(pool, refreshToken) {
    if (tokens.rotatedOut(refreshToken)) throw rotatedOut();
    const record = tokens.refreshRecord(pool, refreshToken);
    if (!record) throw notAuthorized("Invalid Refresh Token");
    const account = model.state.accounts.get(record.username);
    if (!account) throw new CognitoError("UserNotFoundException", "User does not exist.");
    return { AuthenticationResult: await tokens.refresh(pool, account, record), ChallengeParameters: {} };
  }

  return {
    operations: Object.keys(handlers),
    // Answers {status, body}; `note` receives the loggable parts of the request.
    async handle(pool, target, body, note) {
      const handler = handlers[target];
      try {
        if (!handler) throw new CognitoError("UnknownOperationException", `Unknown operation ${target}`);
        if (body === null || typeof body !== "object" || Array.isArray(body)) throw new CognitoError("SerializationException", "Request body is not a JSON object");
        return { status: 200, body: await handler(pool, body, note) };
      } catch (error) {
        if (!(error instanceof CognitoError)) throw error;
        return { status: error.status, body: { __type: error.name, message: error.message } };
      }
    },
    reset() {
      pending.clear();
    },
  };
}
