// Cognito-shaped tokens: RS256 access and id tokens (jose), opaque refresh tokens.
import { randomBytes, randomUUID } from "node:crypto";
import { SignJWT, generateKeyPair, jwtVerify } from "jose";

export const DEFAULT_LIFETIMES = { accessSeconds: 3600, idSeconds: 3600, refreshSeconds: 30 * 86400 };
// How long a refresh token that a refresh has rotated out stays usable, for the client's retries.
export const DEFAULT_ROTATION_GRACE_SECONDS = 10;

export async function createTokenIssuer() {
  const { privateKey, publicKey } = await generateKeyPair("RS256");
  const kid = randomUUID();
  // Refresh token text → {username, clientId, poolId, originJti, expiresAt}.
  const refreshTokens = new Map();
  const revokedOrigins = new Set();
  const lifetimes = { ...DEFAULT_LIFETIMES };
  let rotationGraceMs = DEFAULT_ROTATION_GRACE_SECONDS * 1000;

  const sign = (claims, seconds) => {
    const now = Math.floor(Date.now() / 1000);
    return new SignJWT(claims)
      .setProtectedHeader({ alg: "RS256", kid })
      .setIssuedAt(now)
      .setExpirationTime(now + seconds)
      .setJti(randomUUID())
      .sign(privateKey);
  };

  // One sign-in's tokens; `originJti` ties access tokens to the refresh token that made them.
  async function issue(pool, account, originJti) {
    const authTime = Math.floor(Date.now() / 1000);
    const common = { sub: account.sub, iss: pool.issuer, origin_jti: originJti, event_id: randomUUID(), auth_time: authTime };
    const accessToken = await sign(
      { ...common, token_use: "access", client_id: pool.clientId, scope: "aws.cognito.signin.user.admin", username: account.username },
      lifetimes.accessSeconds,
    );
    const idToken = await sign(
      {
        ...common,
        token_use: "id",
        aud: pool.clientId,
        "cognito:username": account.username,
        email: account.email,
        email_verified: true,
      },
      lifetimes.idSeconds,
    );
    return { AccessToken: accessToken, IdToken: idToken, ExpiresIn: lifetimes.accessSeconds, TokenType: "Bearer" };
  }

  const newRefreshToken = (record) => {
    const token = randomBytes(48).toString("base64url");
    refreshTokens.set(token, record);
    return token;
  };

  return {
    lifetimes,
    setLifetimes(next) {
      Object.assign(lifetimes, next);
    },
    setRotationGrace(seconds) {
      rotationGraceMs = seconds * 1000;
    },
    async signIn(pool, account) {
      const originJti = randomUUID();
      const refreshToken = newRefreshToken({
        username: account.username,
        clientId: pool.clientId,
        poolId: pool.poolId,
        originJti,
        expiresAt: Date.now() + lifetimes.refreshSeconds * 1000,
      });
      return { ...(await issue(pool, account, originJti)), RefreshToken: refreshToken };
    },
    // Answers the record of a usable refresh token of this pool, else null.
    refreshRecord(pool, token) {
      const record = refreshTokens.get(token);
      if (!record || record.poolId !== pool.poolId || record.clientId !== pool.clientId) return null;
      if (revokedOrigins.has(record.originJti) || record.expiresAt <= Date.now()) return null;
      return record;
    },
    // True for a refresh token that a rotation replaced and whose grace has run out.
    rotatedOut(token) {
      const replacedAt = refreshTokens.get(token)?.replacedAt;
      return replacedAt !== undefined && replacedAt + rotationGraceMs <= Date.now();
    },
    // Rotation: new tokens and a new refresh token for the rest of the old one's life; the old one
    // stays usable for the grace only.
    async refresh(pool, account, record) {
      record.replacedAt ??= Date.now();
      const kept = { ...record };
      delete kept.replacedAt;
      return { ...(await issue(pool, account, record.originJti)), RefreshToken: newRefreshToken(kept) };
    },
    // Revokes the refresh token and every access token it made; answers false for an unknown token.
    revokeRefreshToken(pool, token) {
      const record = refreshTokens.get(token);
      if (!record || record.clientId !== pool.clientId) return false;
      revokedOrigins.add(record.originJti);
      return true;
    },
    revokeUser(username) {
      let count = 0;
      for (const record of refreshTokens.values()) {
        if (record.username === username && !revokedOrigins.has(record.originJti)) {
          revokedOrigins.add(record.originJti);
          count += 1;
        }
      }
      return count;
    },
    // Makes every refresh token of the user unusable by age, not by revocation.
    expireRefreshTokens(username) {
      for (const record of refreshTokens.values()) if (record.username === username) record.expiresAt = 0;
    },
    // The claims of a valid token of `use` from this pool, or null with the reason.
    async verify(pool, token, use) {
      if (typeof token !== "string" || !/^[\w-]+\.[\w-]+\.[\w-]+$/.test(token)) return { claims: null, reason: "not a token" };
      try {
        const { payload } = await jwtVerify(token, publicKey, { issuer: pool.issuer, algorithms: ["RS256"] });
        if (payload.token_use !== use) return { claims: null, reason: `not an ${use} token` };
        if (use === "access" && payload.client_id !== pool.clientId) return { claims: null, reason: "foreign client" };
        if (use === "id" && payload.aud !== pool.clientId) return { claims: null, reason: "foreign client" };
        if (revokedOrigins.has(payload.origin_jti)) return { claims: null, reason: "revoked" };
        return { claims: payload, reason: null };
      } catch (error) {
        return { claims: null, reason: error.code === "ERR_JWT_EXPIRED" ? "expired" : "invalid" };
      }
    },
  };
}
