import { useLayoutEffect, type ReactNode } from "react";
import { describe, expect, it } from "vitest";

import { renderTranslated } from "../../test-helpers/renderTranslated";
import { SignInScreen, type SignInAuth, type SignInChallenge, type SignInRegions } from "./SignInScreen";

function auth(nextChallenge: SignInChallenge): SignInAuth {
  const settled = async () => undefined;
  return { isLoading: false, nextChallenge, error: "", initiateAuth: settled, verifyOtp: settled, resendOtp: settled, signInWithPassword: settled };
}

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
