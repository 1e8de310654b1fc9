// Injected before any page script: a stand-in for the host's window.__DORVANE_IPC__ that records
// calls in window.__hostCalls, refuses the commands named in `refused` with the host's text,
// answers from `answers` (null otherwise) and lets the test deliver events with
// window.__deliver(name, payload). With `keychain` the keychain_* commands keep their values in
// page memory, as the secret store would; with `keychainLocked` too, keychain_get fails with the
// host's text for a keyring left locked until the page calls window.__unlockKeychain(). With `feed`, the name of a binding the test exposes,
// the five obs_* commands not refused go to it; it answers {value} or {error: the host's text}.
// With `windows`, "window|create" reports the window created, as the host does once it is shown.
// The page runs this function's text, so it names nothing from outside itself.
export function installFakeHost({ label, refused = [], answers = {}, keychain = false, keychainLocked = false, feed = null, windows = false }) {
  const feedCommands = ["obs_get_server_info", "obs_set_lan_mode", "obs_register_topic", "obs_unregister_topic", "obs_publish_frame"];
  const subscribers = new Set();
  const secrets = new Map();
  let locked = keychainLocked;
  window.__unlockKeychain = () => {
    locked = false;
  };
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
      if (keychain && locked && cmd === "keychain_get") return Promise.reject("the keyring holding the secret store stayed locked");
      if (keychain && cmd in keychainAnswer) return Promise.resolve(keychainAnswer[cmd](args));
      if (windows && cmd === "window|create") {
        setTimeout(() => window.__deliver("dorvane://window-created", { label: args.options.label }));
        return Promise.resolve(null);
      }
      if (feed && feedCommands.includes(cmd)) {
        return window[feed](cmd, args).then((answer) => ("error" in answer ? Promise.reject(answer.error) : answer.value));
      }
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
