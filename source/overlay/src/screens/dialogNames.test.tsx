// Names chosen by others in dialogs: each sits in an element of its own, which the kit cuts at
// three lines, inside the sentence the catalogue gives.
import { act, cleanup, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { fakeSessionsDeps } from "../test-helpers/fakeSessionDeps";
import { ManualTimers } from "../test-helpers/manualTimers";
import { renderTranslated } from "../test-helpers/renderTranslated";
import { DeadlineDialog } from "./schedules/DeadlinePanels";
import { CreateSessionDialog } from "./sessions/CreateSessionDialog";
import { ViewerDisconnectDialog } from "./workspace/ViewerDisconnectDialog";

afterEach(cleanup);

const noop = () => {};
const NAME = "Eve\u202Elyn";

function createDialog(): ReactNode {
  const fakes = fakeSessionsDeps();
  const venue = { venueId: "v1", displayName: NAME };
  act(() => {
    fakes.host.venues = [venue];
    fakes.host.selectedVenue = venue;
  });
  return <CreateSessionDialog host={fakes.host} open onClose={noop} presets={fakes.deps.presets} lastDrafts={fakes.deps.lastDrafts} enumerateDevices={async () => []} />;
}

describe("a name in a dialog", () => {
  it.each([
    ["the viewer disconnect dialog", () => <ViewerDisconnectDialog viewerName={NAME} onConfirm={noop} onCancel={noop} />, /^Eve\u202Elyn will be removed from the session and will need to rejoin\.$/],
    [
      "the deadline dialog",
      () => <DeadlineDialog deadline={{ sessionId: "s", sessionName: NAME, endsAt: Date.UTC(2026, 0, 1, 17, 1) }} onExtend={noop} onDismiss={noop} timers={new ManualTimers()} now={() => Date.UTC(2026, 0, 1, 17, 0)} />,
      /^Eve\u202Elyn will close automatically at \u2068.+\u2069\.$/,
    ],
    ["the create-session dialog", createDialog, /^Eve\u202Elyn$/],
  ])("%s draws it in its own element that the kit cuts, inside its sentence", async (_dialog, dialog, sentence) => {
    await renderTranslated(dialog());
    const names = within(screen.getByRole("dialog")).getAllByText(NAME);
    expect(names.map((name) => [name.tagName, name.className])).toEqual([["BDI", "ui-dialog-name"]]);
    expect(names[0].parentElement?.textContent).toMatch(sentence);
  });
});
