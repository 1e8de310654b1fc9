import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ManualTimers } from "../../test-helpers/manualTimers";
import { renderTranslated } from "../../test-helpers/renderTranslated";
import type { SessionDeadline } from "../../schedules/deadlineRules";
import { AutoTurnOffPanel, DeadlineDialog } from "./DeadlinePanels";
import { customMinutes, MinutesPicker } from "./MinutesPicker";
import { templateSegments } from "./TemplateTextInput";

afterEach(cleanup);

const zone = () => "America/New_York";
// 2026-06-01 10:00 in New York.
const tenOClock = Date.UTC(2026, 5, 1, 14, 0);

describe("MinutesPicker", () => {
  it.each([
    ["240", 240],
    ["1", 1],
    ["241", null],
    ["0", null],
    ["1.5", null],
    ["", null],
    ["  ", null],
  ])("takes %j as %s custom minutes", (text, minutes) => {
    expect(customMinutes(text)).toBe(minutes);
  });

  it("picks a preset and a custom number, emptying the field", async () => {
    const picks: number[] = [];
    await renderTranslated(<MinutesPicker onPick={(m) => picks.push(m)} presetLabel={(m) => `+${m}`} submitLabel="Add" />);
    fireEvent.click(screen.getByRole("button", { name: "+30" }));
    const field = screen.getByLabelText("Other (minutes)");
    fireEvent.change(field, { target: { value: "241" } });
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Add" }).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "45" } });
    fireEvent.submit(field.closest("form")!);
    expect(picks).toEqual([30, 45]);
    expect((field as HTMLInputElement).value).toBe("");
  });
});

describe("AutoTurnOffPanel", () => {
  async function setAt(time: string, now: number) {
    const onSet = vi.fn();
    await renderTranslated(<AutoTurnOffPanel deadline={null} onSet={onSet} onExtend={() => {}} onCancel={() => {}} now={() => now} timeZone={zone} />);
    const field = screen.getByLabelText("At a time");
    fireEvent.change(field, { target: { value: time } });
    fireEvent.submit(field.closest("form")!);
    cleanup();
    return onSet.mock.calls[0]?.[0] as number;
  }

  it.each([
    ["10:00 at 10:00 is tomorrow's", "10:00", tenOClock, tenOClock + 86_400_000],
    ["10:00 at 09:59 is today's", "10:00", tenOClock - 60_000, tenOClock],
    ["02:30 over the spring gap is the first minute after it", "02:30", Date.UTC(2026, 2, 8, 5, 0), Date.UTC(2026, 2, 8, 7, 0)],
  ])("%s", async (_, time, now, endsAt) => {
    expect(await setAt(time, now)).toBe(endsAt);
  });

  it("sets a deadline some minutes from now", async () => {
    const onSet = vi.fn();
    await renderTranslated(<AutoTurnOffPanel deadline={null} onSet={onSet} onExtend={() => {}} onCancel={() => {}} now={() => tenOClock} />);
    fireEvent.click(screen.getByRole("button", { name: "In 15 min" }));
    expect(onSet).toHaveBeenCalledWith(tenOClock + 900_000);
  });

  const deadline: SessionDeadline = { sessionId: "ses", sessionName: "Evening", endsAt: tenOClock };

  it.each([
    ["set by hand", deadline, "Auto turn off", false],
    ["made by a schedule", { ...deadline, scheduleId: "s1", startsAt: tenOClock - 3_600_000 }, "Scheduled session", true],
  ])("shows a deadline %s", async (_, shown, legend, startLine) => {
    await renderTranslated(
      <AutoTurnOffPanel deadline={shown} onSet={() => {}} onExtend={() => {}} onCancel={() => {}} timers={new ManualTimers()} now={() => tenOClock + 120_000} />,
    );
    expect(screen.getByText(legend, { selector: "legend" })).toBeTruthy();
    expect(screen.queryByText(/^Started /) !== null).toBe(startLine);
    // Its end has passed: nothing left, never less.
    expect(screen.getByText(/0 min left/)).toBeTruthy();
  });

  it("ticks the minutes left once a second", async () => {
    const timers = new ManualTimers();
    let now = tenOClock - 600_000;
    await renderTranslated(<AutoTurnOffPanel deadline={deadline} onSet={() => {}} onExtend={() => {}} onCancel={() => {}} timers={timers} now={() => now} />);
    expect(screen.getByText(/10 min left/)).toBeTruthy();
    now += 60_000;
    act(() => timers.fireAll());
    expect(screen.getByText(/9 min left/)).toBeTruthy();
  });
});

describe("DeadlineDialog", () => {
  it("extends from its picker and keeps the end time on Escape", async () => {
    const onExtend = vi.fn();
    const onDismiss = vi.fn();
    const deadline: SessionDeadline = { sessionId: "ses", sessionName: "Evening", endsAt: tenOClock };
    await renderTranslated(<DeadlineDialog deadline={deadline} onExtend={onExtend} onDismiss={onDismiss} timers={new ManualTimers()} now={() => tenOClock - 300_000} />);
    expect(screen.getByRole("dialog", { name: "Session ending soon" })).toBeTruthy();
    expect(screen.getByText("5 min left")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "+15 min" }));
    expect(onExtend).toHaveBeenCalledWith(15);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });
});

describe("a deadline whose close is in flight", () => {
  const deadline: SessionDeadline = { sessionId: "ses", sessionName: "Evening", endsAt: tenOClock };
  it.each([
    ["the dialog", () => <DeadlineDialog deadline={deadline} closing onExtend={() => {}} onDismiss={() => {}} timers={new ManualTimers()} now={() => tenOClock} />],
    ["the workspace's panel", () => <AutoTurnOffPanel deadline={deadline} closing onSet={() => {}} onExtend={() => {}} onCancel={() => {}} timers={new ManualTimers()} now={() => tenOClock} />],
  ])("%s says it is closing and offers no extension", async (_, view) => {
    await renderTranslated(view());
    expect(screen.getByRole("status").textContent).toBe("Closing the session now…");
    expect(screen.queryByRole("button", { name: "+15 min" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Add time" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Don't turn off automatically" })).toBeNull();
  });
});

describe("templateSegments", () => {
  it.each([
    ["", [["", false]]],
    ["{day} {date}", [["{day}", true], [" ", false], ["{date}", true], ["", false]]],
    ["Mass $Venue!", [["Mass ", false], ["$Venue", true], ["!", false]]],
    ["{ day} $ {x1}", [["{ day} $ {x1}", false]]],
  ])("splits %j", (text, segments) => {
    expect(templateSegments(text).map((s) => [s.text, s.token])).toEqual(segments);
  });
});
