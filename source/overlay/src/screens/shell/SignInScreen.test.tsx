import { cleanup, fireEvent, screen } from "@testing-library/react";
import { makeAutoObservable } from "mobx";
import { useLayoutEffect, type ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { renderTranslated } from "../../test-helpers/renderTranslated";
import { SignInScreen, type SignInAuth, type SignInChallenge, type SignInRegions } from "./SignInScreen";

function auth(nextChallenge: SignInChallenge): SignInAuth {
  const settled = async () => undefined;
  return {
    isLoading: false,
    nextChallenge,
    error: "",
    storedSessionUnread: false,
    checkAuthenticated: settled,
    initiateAuth: settled,
    verifyOtp: settled,
    resendOtp: settled,
    signInWithPassword: settled,
  };
}

afterEach(cleanup);

const UNREAD = "Your saved sign-in is kept in the system keyring, which was not unlocked. Unlock it and try again.";

const regions: SignInRegions = {
  environment: "production",
  currentRegionCode: "ap-southeast-2",
  availableRegions: [{ code: "ap-southeast-2", config: { name: "Sydney" } }],
  changeRegion: () => undefined,
};

// A parent's layout effect runs in the commit after its children's, before the frame is painted.
function FocusAtCommit({ seen, children }: { seen: Array<Element | null>; children: ReactNode }) {
  useLayoutEffect(() => {
    seen.push(document.activeElement);
  }, [seen]);
  return children;
}

describe("SignInScreen", () => {
  it.each<[SignInChallenge, string]>([
    [null, "Email Address"],
    ["otp", "One-time code"],
    ["password", "Password"],
  ])("with challenge %s gives its field the focus in the commit that shows it", async (challenge, label) => {
    const seen: Array<Element | null> = [];
    const { getByLabelText } = await renderTranslated(
      <FocusAtCommit seen={seen}>
        <SignInScreen auth={auth(challenge)} regions={regions} />
      </FocusAtCommit>,
    );
    expect(seen).toEqual([getByLabelText(label)]);
  });
});

describe("SignInScreen with a stored sign-in the keyring kept", () => {
  // A store whose check keeps the keyring locked until `open` is set, and whose sign-in answers at once.
  function lockedAuth() {
    const calls: string[] = [];
    const store = makeAutoObservable({
      ...auth(null),
      storedSessionUnread: true,
      open: false,
      async checkAuthenticated() {
        calls.push("check");
        this.storedSessionUnread = !this.open;
      },
      async initiateAuth(identifier: string) {
        calls.push(`initiateAuth ${identifier}`);
      },
    });
    return { calls, store };
  }

  it("says why, keeps the sign-in usable, and runs the check again at Try again until the keyring opens", async () => {
    const { calls, store } = lockedAuth();
    await renderTranslated(<SignInScreen auth={store} regions={regions} />);
    expect(screen.getByRole("status").textContent).toBe(UNREAD + "Try again");
    fireEvent.change(screen.getByLabelText("Email Address"), { target: { value: "host@demo.test" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await screen.findByText(UNREAD);
    store.open = true;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await expect.poll(() => screen.queryByRole("status")).toBeNull();
    expect(calls).toEqual(["initiateAuth host@demo.test", "check", "check"]);
  });

  it("offers no second check while one is under way", async () => {
    const { calls, store } = lockedAuth();
    store.isLoading = true;
    await renderTranslated(<SignInScreen auth={store} regions={regions} />);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(calls).toEqual([]);
  });

  it("shows no notice when the stored sign-in was read", async () => {
    await renderTranslated(<SignInScreen auth={auth(null)} regions={regions} />);
    expect(screen.queryByText(UNREAD)).toBeNull();
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
  });
});
