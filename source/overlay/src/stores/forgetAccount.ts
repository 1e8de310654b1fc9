// What sign-out and a region change forget of the account: the profile, the hosting data, the
// selected session, then the messages shown to it.

export interface AccountHolders {
  user: { reset(): void };
  host: { reset(): void };
  selection: { reset(): void };
  messages: { clear(): void };
}

export function forgetAccount(holders: AccountHolders): void {
  holders.user.reset();
  holders.host.reset();
  holders.selection.reset();
  holders.messages.clear();
}
