// Disruptions that tests arm through the control API: refused real-time handshakes and outages
// during which the region servers drop every request and upgrade, and in a whole-service outage
// the audio endpoint every connection too.
export function createDisruptions() {
  let handshakeRefusals = 0;
  let outageEndsAt = 0;
  let audioOutageEndsAt = 0;

  return {
    refuseNextHandshake() {
      handshakeRefusals += 1;
    },
    // True once for each armed refusal.
    takeHandshakeRefusal() {
      if (handshakeRefusals === 0) return false;
      handshakeRefusals -= 1;
      return true;
    },
    // Judged by the wall clock at each request, so a loaded machine cannot stretch the outage.
    // `audioMs`: how long the audio endpoint is out, none when absent.
    startOutage(ms, { audioMs } = {}) {
      outageEndsAt = Date.now() + ms;
      if (audioMs !== undefined) audioOutageEndsAt = Date.now() + audioMs;
    },
    endOutage() {
      outageEndsAt = 0;
      audioOutageEndsAt = 0;
    },
    get inOutage() {
      return Date.now() < outageEndsAt;
    },
    get audioInOutage() {
      return Date.now() < audioOutageEndsAt;
    },
    reset() {
      handshakeRefusals = 0;
      outageEndsAt = 0;
      audioOutageEndsAt = 0;
    },
  };
}

export const TOKEN_EXPIRED = { errorType: "UnauthorizedException", message: "Token has expired." };

// The milliseconds until the access token's "exp", or null for text that is no token.
function msUntilExpiry(token) {
  if (typeof token !== "string") return null;
  try {
    const { exp } = JSON.parse(Buffer.from(token.split(".")[1] ?? "", "base64url").toString("utf8"));
    return typeof exp === "number" ? Math.max(0, exp * 1000 - Date.now()) : null;
  } catch {
    return null;
  }
}

// One socket's subscriptions, each failed with `expired(id)` when the token it started with expires.
export function watchTokenExpiry(expired) {
  const timers = new Map();
  const forget = (id) => {
    clearTimeout(timers.get(id));
    timers.delete(id);
  };
  return {
    watch(id, authorization) {
      forget(id);
      const delay = msUntilExpiry(authorization?.Authorization ?? authorization?.authorization);
      if (delay !== null) timers.set(id, setTimeout(() => {
        timers.delete(id);
        expired(id);
      }, delay));
    },
    forget,
    clear() {
      for (const id of [...timers.keys()]) forget(id);
    },
  };
}
