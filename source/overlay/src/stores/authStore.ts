// The sign-in state that the sign-in screen shows and drives. Operations never fail to their
// caller (except signOut); their failures end in `error`.

import { action, makeObservable, observable, observableRef, runInAction } from "mobx";

import { appLogger } from "../services/appLogger";
import { hitCloudCallLimit, NETWORK_FAILURE_TEXT } from "../services/cloud/cloudCallLimit";
import { isServiceFailure } from "../services/cloud/graphql/client";
import {
  isNetworkFailure,
  isSignInInterruption,
  unconfiguredGateway,
  type SignedInUser,
  type SignInGateway,
} from "../services/cloud/signInGateway";
import type { SessionValidity } from "../services/cloud/subscriptionRegistry";
import { pageTimers, type TimerHandle, type Timers } from "../services/timers";

export type NextChallenge = null | "otp" | "password";

export type { SessionValidity };

export const AUTH_TEXTS = {
  noAccount: "No account found",
  sendFailed: "Failed to send OTP",
  invalidCode: "Invalid code. Please try again.",
  invalidOtp: "Invalid OTP",
  invalidPasswordRetry: "Invalid password. Please try again.",
  invalidPassword: "Invalid password",
  noIdentifier: "No identifier stored",
} as const;

// After a start-up check that found the user pool unreachable, the stored session is checked
// again after these delays (doubling).
export const RECHECK_FIRST_MS = 5000;
export const RECHECK_MAX_MS = 30000;

// The secret store's running count of failed reads. The sign-in client answers "no session" for a
// store it could not read, so a check compares the count before and after itself.
export interface SecretStoreReads {
  readonly failedReads: number;
}

const NO_READS: SecretStoreReads = { failedReads: 0 };

// Every failed sign-in request ends here, so this is where it is logged.
function shownText(reason: unknown, fallback: string): string {
  appLogger.warn("sign-in: request failed", { cause: reason instanceof Error ? `${reason.name}: ${reason.message}` : JSON.stringify(reason) });
  if (hitCloudCallLimit(reason)) return NETWORK_FAILURE_TEXT;
  return reason instanceof Error && !isServiceFailure(reason) ? reason.message : fallback;
}

export class AuthStore {
  gateway: SignInGateway = unconfiguredGateway;
  email = "";
  isLoading = false;
  error = "";
  isAuthenticated = false;
  user: SignedInUser | null = null;
  sessionExpired = false;
  hasChecked = false;
  nextChallenge: NextChallenge = null;
  // The last check found no user while the secret store could not be read (a locked keyring):
  // a stored session may still be there.
  storedSessionUnread = false;
  // The last check could not reach the user pool and re-checks are under way: the stored session
  // is neither confirmed nor gone. Cleared by a sign-in, a refusal, a sign-out and an expiry.
  signInUnreachable = false;
  private secretStore: SecretStoreReads = NO_READS;
  private recheckTimer: TimerHandle | undefined;
  private recheckDelay = RECHECK_FIRST_MS;
  // Raised whenever a pending re-check is cancelled; a re-check under way then lands nothing.
  private recheckGeneration = 0;
  // Raised when a sign-out begins (a region switch signs out): a sign-in step begun before it
  // then lands nothing.
  private stepGeneration = 0;

  constructor(
    gateway: SignInGateway = unconfiguredGateway,
    private readonly timers: Pick<Timers, "startOnce" | "cancelOnce"> = pageTimers,
  ) {
    this.gateway = gateway;
    makeObservable<AuthStore, "becomeAuthenticated" | "begin" | "finish">(this, {
      email: observable,
      isLoading: observable,
      error: observable,
      isAuthenticated: observable,
      user: observableRef,
      sessionExpired: observable,
      hasChecked: observable,
      nextChallenge: observable,
      storedSessionUnread: observable,
      signInUnreachable: observable,
      setGateway: action,
      markSessionExpired: action,
      reset: action,
      becomeAuthenticated: action,
      begin: action,
      finish: action,
    });
  }

  setGateway(gateway: SignInGateway): void {
    this.gateway = gateway;
  }

  setSecretStore(reads: SecretStoreReads): void {
    this.secretStore = reads;
  }

  // A check that fails only because the user pool is unreachable keeps the stored session and
  // checks it again quietly until it answers: a user, or a refusal (then signed out as before).
  // A check that finds no user while a read of the secret store failed raises storedSessionUnread.
  async checkAuthenticated(): Promise<void> {
    this.cancelRecheck();
    this.begin();
    const failedBefore = this.secretStore.failedReads;
    let user: SignedInUser | null = null;
    let unreachable = false;
    try {
      user = await this.gateway.getCurrentUser();
    } catch (reason) {
      user = null;
      unreachable = isNetworkFailure(reason);
    }
    runInAction(() => {
      this.user = user;
      this.isAuthenticated = user !== null;
      this.isLoading = false;
      this.hasChecked = true;
      this.storedSessionUnread = user === null && this.secretStore.failedReads > failedBefore;
      this.signInUnreachable = unreachable;
    });
    if (unreachable) this.scheduleRecheck();
  }

  private scheduleRecheck(): void {
    const delay = this.recheckDelay;
    this.recheckDelay = Math.min(delay * 2, RECHECK_MAX_MS);
    const generation = this.recheckGeneration;
    this.recheckTimer = this.timers.startOnce(() => {
      this.recheckTimer = undefined;
      void this.recheck(generation);
    }, delay);
  }

  private async recheck(generation: number): Promise<void> {
    let user: SignedInUser;
    try {
      user = await this.gateway.getCurrentUser();
    } catch (reason) {
      if (generation !== this.recheckGeneration) return;
      if (isNetworkFailure(reason)) this.scheduleRecheck();
      else runInAction(() => (this.signInUnreachable = false));
      return;
    }
    if (generation !== this.recheckGeneration || this.isAuthenticated) return;
    runInAction(() => this.becomeAuthenticated(user));
  }

  private cancelRecheck(): void {
    this.recheckGeneration += 1;
    this.recheckDelay = RECHECK_FIRST_MS;
    if (this.recheckTimer === undefined) return;
    this.timers.cancelOnce(this.recheckTimer);
    this.recheckTimer = undefined;
  }

  // "unreachable": the refresh failed only because the user pool could not be reached; the tokens
  // are kept and the sign-in state is unchanged.
  async ensureValidSession(forceRefresh = false): Promise<SessionValidity> {
    try {
      const session = await this.gateway.fetchAuthSession({ forceRefresh });
      return Boolean(session.tokens.accessToken);
    } catch (reason) {
      if (isNetworkFailure(reason)) return "unreachable";
      runInAction(() => {
        this.isAuthenticated = false;
      });
      return false;
    }
  }

  async initiateAuth(identifier: string): Promise<void> {
    const current = this.beginStep(identifier);
    try {
      const existence = await this.gateway.checkUserExists(identifier);
      if (!current()) return;
      if (!existence.userExists) {
        runInAction(() => {
          this.nextChallenge = null;
          this.finish(AUTH_TEXTS.noAccount);
        });
        return;
      }
      if (existence.hasPassword !== true) await this.gateway.signIn(identifier);
      if (!current()) return;
      runInAction(() => {
        this.nextChallenge = existence.hasPassword === true ? "password" : "otp";
        this.finish();
      });
    } catch (reason) {
      if (current()) this.finish(shownText(reason, AUTH_TEXTS.sendFailed));
    }
  }

  async verifyOtp(code: string): Promise<void> {
    const current = this.beginStep();
    try {
      const answer = await this.gateway.confirmSignIn(code);
      if (!current()) return;
      if (answer.nextStep.signInStep === "DONE") {
        const user = await this.gateway.getCurrentUser();
        if (!current()) return;
        runInAction(() => {
          this.becomeAuthenticated(user);
          this.finish();
        });
      } else {
        this.finish(AUTH_TEXTS.invalidCode);
      }
    } catch (reason) {
      if (current() && !(await this.recoveredAfterInterruption(reason, current))) this.finish(shownText(reason, AUTH_TEXTS.invalidOtp));
    }
  }

  async signInWithPassword(identifier: string, password: string): Promise<void> {
    const current = this.beginStep(identifier);
    try {
      const answer = await this.gateway.signInWithPassword(identifier, password);
      if (!current()) return;
      if (answer.isSignedIn || answer.nextStep.signInStep === "DONE") {
        const user = await this.gateway.getCurrentUser();
        if (!current()) return;
        runInAction(() => {
          this.becomeAuthenticated(user);
          this.finish();
        });
      } else {
        this.finish(AUTH_TEXTS.invalidPasswordRetry);
      }
    } catch (reason) {
      if (current() && !(await this.recoveredAfterInterruption(reason, current))) this.finish(shownText(reason, AUTH_TEXTS.invalidPassword));
    }
  }

  // Before any identifier was entered it only sets the error, leaving isLoading as it is.
  async resendOtp(): Promise<void> {
    const identifier = this.email;
    if (!identifier) {
      runInAction(() => {
        this.error = AUTH_TEXTS.noIdentifier;
      });
      return;
    }
    const current = this.beginStep();
    try {
      await this.gateway.signIn(identifier);
      if (!current()) return;
      runInAction(() => {
        this.nextChallenge = "otp";
        this.finish();
      });
    } catch (reason) {
      if (current()) this.finish(shownText(reason, AUTH_TEXTS.sendFailed));
    }
  }

  // The sign-in steps under way are ended first, so none lands after it, and the sign-in client
  // has finished with them before the tokens are cleared. The store is reset whether or not the
  // gateway succeeded; its failure then reaches the caller.
  async signOut(): Promise<void> {
    this.stepGeneration += 1;
    try {
      await this.gateway.endSteps?.();
      await this.gateway.signOut();
    } finally {
      this.reset();
    }
  }

  // The stored tokens stay until the user signs out or signs in again.
  markSessionExpired(): void {
    this.sessionExpired = true;
    this.isAuthenticated = false;
    this.signInUnreachable = false;
  }

  reset(): void {
    this.cancelRecheck();
    this.isAuthenticated = false;
    this.user = null;
    this.email = "";
    this.error = "";
    this.isLoading = false;
    this.sessionExpired = false;
    this.hasChecked = true;
    this.nextChallenge = null;
    this.storedSessionUnread = false;
    this.signInUnreachable = false;
  }

  // Begins a sign-in step; answers whether it is still current.
  private beginStep(identifier?: string): () => boolean {
    this.begin(identifier);
    const generation = this.stepGeneration;
    return () => generation === this.stepGeneration;
  }

  private begin(identifier?: string): void {
    this.isLoading = true;
    this.error = "";
    if (identifier !== undefined) this.email = identifier;
  }

  private finish(error?: string): void {
    if (error !== undefined) this.error = error;
    this.isLoading = false;
  }

  private becomeAuthenticated(user: SignedInUser): void {
    this.cancelRecheck();
    this.isAuthenticated = true;
    this.sessionExpired = false;
    this.hasChecked = true;
    this.nextChallenge = null;
    this.storedSessionUnread = false;
    this.signInUnreachable = false;
    this.user = user;
  }

  // After an interrupted sign-in, one look at the stored session decides; its own failure or an
  // empty answer is ignored.
  private async recoveredAfterInterruption(reason: unknown, current: () => boolean): Promise<boolean> {
    if (!isSignInInterruption(reason)) return false;
    try {
      const user = await this.gateway.getCurrentUser();
      if (!current()) return true;
      if (!user) return false;
      runInAction(() => {
        this.becomeAuthenticated(user);
        this.finish();
      });
      return true;
    } catch {
      return false;
    }
  }
}
