// What sign-out and a region change forget of the account: the profile, the hosting data, then
// the selected session.

export interface AccountHolders {
  user: { reset(): void };
  host: { reset(): void };
  selection: { reset(): void };
}

export function forgetAccount(holders: AccountHolders): void {
  holders.user.reset();
  holders.host.reset();
  holders.selection.reset();
}
