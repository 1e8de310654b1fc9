import { observer } from "mobx-react-lite";
import { useLayoutEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";

import { Button, enterKeyNavigation, Field, LanguagePicker, Panel, PasswordInput, Select, TextInput, Toolbar } from "../../ui";
import { markStartup } from "../../services/startupMarks";
import { AuthDragStrip } from "./AuthDragStrip";
import "./shell.css";
import { PRODUCT_SHORT_NAME } from "./TitleBar";

export type SignInChallenge = "otp" | "password" | null;

// What the screen reads and calls of the sign-in store.
export interface SignInAuth {
  readonly isLoading: boolean;
  readonly nextChallenge: SignInChallenge;
  readonly error: string;
  // The stored sign-in could not be read (the keyring stayed locked); checkAuthenticated reads it again.
  readonly storedSessionUnread: boolean;
  checkAuthenticated(): Promise<unknown>;
  initiateAuth(identifier: string): Promise<unknown>;
  verifyOtp(code: string): Promise<unknown>;
  resendOtp(): Promise<unknown>;
  signInWithPassword(identifier: string, password: string): Promise<unknown>;
}

export interface SignInRegions {
  readonly environment: string;
  readonly currentRegionCode: string;
  readonly availableRegions: ReadonlyArray<{ code: string; config: { name: string; displayName?: string } }>;
  changeRegion(code: string): unknown;
}

export interface SignInScreenProps {
  auth: SignInAuth;
  regions: SignInRegions;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function isEmailAddress(text: string): boolean {
  return EMAIL.test(text.trim());
}

export const SignInScreen = observer(function SignInScreen({ auth, regions }: SignInScreenProps) {
  const { t } = useTranslation();
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const emailInput = useRef<HTMLInputElement>(null);
  const codeInput = useRef<HTMLInputElement>(null);
  const passwordInput = useRef<HTMLInputElement>(null);
  const challenge = auth.nextChallenge;
  const loading = auth.isLoading;

  useLayoutEffect(() => markStartup("sign-in screen rendered"), []);

  // The e-mail field is disabled while its request runs, so it takes the focus back afterwards.
  // The focus is set before the frame is painted, so that keys typed from the first frame on reach
  // the field: the page's first render is a transition, whose passive effects run after its paint.
  useLayoutEffect(() => {
    if (challenge === "otp") codeInput.current?.focus();
    if (challenge === "password") passwordInput.current?.focus();
    if (challenge === null && !loading) emailInput.current?.focus();
  }, [challenge, loading]);

  // A submit while a request runs does nothing, as the disabled button says. The store is read at
  // the press itself: a second Enter may come before the screen has drawn the first one's state.
  const submitIdentifier = (event: FormEvent) => {
    event.preventDefault();
    if (!auth.isLoading && isEmailAddress(email)) void auth.initiateAuth(email.trim());
  };
  const submitCode = (event: FormEvent) => {
    event.preventDefault();
    if (!auth.isLoading && code !== "") void auth.verifyOtp(code);
  };
  const submitPassword = (event: FormEvent) => {
    event.preventDefault();
    if (!auth.isLoading && password !== "") void auth.signInWithPassword(email.trim(), password);
  };
  const signInButton = (
    <Button type="submit" variant="primary" size="md" fullWidth loading={loading}>
      {loading ? t("auth.processing") : t("auth.signIn")}
    </Button>
  );

  return (
    <section className="auth-screen" aria-labelledby="auth-brand-heading">
      <AuthDragStrip environment={regions.environment} />
      <Panel>
        <header className="auth-brand">
          <h1 id="auth-brand-heading" className="auth-brand-wordmark">
            <span className="auth-brand-name">{PRODUCT_SHORT_NAME}</span>
          </h1>
          <p className="auth-brand-subtitle">{t("auth.subtitle")}</p>
        </header>
        {auth.storedSessionUnread && (
          <div className="auth-screen-unread" role="status">
            <p>{t("auth.storedSessionUnread")}</p>
            <Button size="sm" variant="secondary" disabled={loading} onClick={() => void auth.checkAuthenticated()}>
              {t("auth.storedSessionRetry")}
            </Button>
          </div>
        )}
        <form className="auth-screen-form" onSubmit={submitIdentifier} onKeyDown={enterKeyNavigation}>
          <LanguagePicker />
          <Field label={t("region.label")}>
            <Select
              options={regions.availableRegions.map(({ code: regionCode, config }) => ({
                value: regionCode,
                label: config.displayName || config.name,
              }))}
              value={regions.currentRegionCode}
              onChange={(event) => void regions.changeRegion(event.currentTarget.value)}
            />
          </Field>
          <Field label={t("auth.emailLabel")}>
            <TextInput
              ref={emailInput}
              type="email"
              required
              autoComplete="email"
              value={email}
              disabled={loading || challenge !== null}
              onChange={(event) => setEmail(event.currentTarget.value)}
            />
          </Field>
          {challenge === null && signInButton}
        </form>
        {challenge === "otp" && (
          <form className="auth-screen-form" onSubmit={submitCode} onKeyDown={enterKeyNavigation}>
            <Field label={t("auth.otpLabel")}>
              <TextInput
                ref={codeInput}
                required
                inputMode="numeric"
                autoComplete="one-time-code"
                value={code}
                onChange={(event) => setCode(event.currentTarget.value)}
              />
            </Field>
            <Toolbar label={t("auth.actions")}>
              <Button type="submit" variant="primary" disabled={loading}>
                {t("auth.verifyOtp")}
              </Button>
              <Button variant="secondary" onClick={() => void auth.resendOtp()}>
                {t("auth.resendCode")}
              </Button>
            </Toolbar>
          </form>
        )}
        {challenge === "password" && (
          <form className="auth-screen-form" onSubmit={submitPassword} onKeyDown={enterKeyNavigation}>
            <Field label={t("auth.passwordLabel")}>
              <PasswordInput
                ref={passwordInput}
                required
                autoComplete="current-password"
                revealLabel={t("auth.showPassword")}
                hideLabel={t("auth.hidePassword")}
                value={password}
                onChange={(event) => setPassword(event.currentTarget.value)}
              />
            </Field>
            {signInButton}
          </form>
        )}
        {auth.error && (
          <p className="auth-screen-error" role="alert">
            <bdi>{auth.error}</bdi>
          </p>
        )}
      </Panel>
    </section>
  );
});
