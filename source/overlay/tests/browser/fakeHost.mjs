// Injected before any page script: a stand-in for the host's window.__DORVANE_IPC__ that records
// calls in window.__hostCalls, refuses the commands named in `refused` with the host's text,
// answers from `answers` (null otherwise) and lets the test deliver events with
// window.__deliver(name, payload). With `keychain` the keychain_* commands keep their values in
// page memory, as the secret store would.
export function installFakeHost({ label, refused = [], answers = {}, keychain = false }) {
  const subscribers = new Set();
  const secrets = new Map();
  const keychainAnswer = {
    keychain_get: ({ key }) => secrets.get(key) ?? null,
    keychain_set: ({ key, value }) => {
      secrets.set(key, value);
      return null;
    },
    keychain_remove: ({ key }) => {
      secrets.delete(key);
      return null;
    },
  };
  window.__hostCalls = [];
  window.__deliver = (name, payload) => window.__DORVANE_IPC__.dispatch(name, JSON.stringify(payload ?? null));
  window.__subscriberCount = () => subscribers.size;
  window.__DORVANE_IPC__ = {
    label,
    invoke(cmd, args = {}) {
      window.__hostCalls.push({ cmd, args });
      if (refused.includes(cmd)) return Promise.reject(`${cmd} not allowed on window ${label}`);
      if (keychain && cmd in keychainAnswer) return Promise.resolve(keychainAnswer[cmd](args));
      return Promise.resolve(cmd in answers ? answers[cmd] : null);
    },
    dispatch(name, payloadJson) {
      const payload = JSON.parse(payloadJson);
      for (const handler of [...subscribers]) handler(name, payload);
    },
    subscribe(handler) {
      subscribers.add(handler);
      return () => subscribers.delete(handler);
    },
  };
}
