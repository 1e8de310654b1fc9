import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { fakeHost } from "../../test-helpers/fakeSessionDeps";
import { renderTranslated } from "../../test-helpers/renderTranslated";
import { HostedSessionList } from "./HostedSessionList";

afterEach(cleanup);

const ROWS = [
  { sessionId: "a", sessionName: "Morning", sessionStatus: "ACTIVE", venueName: "Grace Hall" },
  { sessionId: "b", sessionName: "Noon", sessionStatus: "CREATED" },
  { sessionId: "c", sessionName: "Evening", sessionStatus: "TERMINATED" },
  { sessionId: "d", sessionName: "Odd", sessionStatus: "PAUSED" },
];

async function renderList(hostViewerAvailable = true) {
  const host = fakeHost();
  act(() => {
    host.hostedSessions = ROWS;
  });
  const calls: string[] = [];
  await renderTranslated(
    <HostedSessionList
      host={host}
      welcomeName="Ada"
      hostViewerAvailable={hostViewerAvailable}
      onOpen={(id) => calls.push(`open ${id}`)}
      onTakeOver={(id) => calls.push(`takeOver ${id}`)}
      onJoinAsHostViewer={(id) => calls.push(`join ${id}`)}
      onCreateSession={() => calls.push("create")}
      displacedSessionLabel="Morning"
      onTakeBack={() => calls.push("takeBack")}
    />,
  );
  return { host, calls };
}

const rowOf = (name: string) => screen.getByText(name).closest("li") as HTMLElement;

describe("HostedSessionList", () => {
  it("offers the actions of each status", async () => {
    const { calls } = await renderList();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Welcome back, \u2068Ada\u2069");
    expect(within(rowOf("Morning")).getAllByRole("button").map((button) => button.getAttribute("aria-label"))).toEqual([
      "Take over \u2068Morning\u2069",
      "Join as Host Viewer \u2068Morning\u2069",
    ]);
    expect(within(rowOf("Noon")).getAllByRole("button").map((button) => button.textContent)).toEqual(["Open"]);
    expect(within(rowOf("Evening")).queryAllByRole("button")).toEqual([]);
    expect(within(rowOf("Odd")).getByText("PAUSED")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Take over \u2068Morning\u2069" }));
    fireEvent.click(screen.getByRole("button", { name: "Join as Host Viewer \u2068Morning\u2069" }));
    fireEvent.click(screen.getByRole("button", { name: "Open \u2068Odd\u2069" }));
    fireEvent.click(screen.getByRole("button", { name: "Take back" }));
    expect(calls).toEqual(["takeOver a", "join a", "open d", "takeBack"]);
    expect(screen.getByRole("status").textContent).toContain("\u2068Morning\u2069 was taken over elsewhere — take back?");
  });

  it("disables host viewing with its note where it is unavailable", async () => {
    await renderList(false);
    const join = screen.getByRole<HTMLButtonElement>("button", { name: "Join as Host Viewer \u2068Morning\u2069" });
    expect(join.disabled).toBe(true);
    expect(document.getElementById(join.getAttribute("aria-describedby") ?? "")?.textContent).toBe("Not available in this environment");
  });

  it("fetches once per filter change, starting at Active and This week", async () => {
    const { host } = await renderList();
    fireEvent.click(screen.getByRole("button", { name: "All" }));
    fireEvent.click(screen.getByRole("button", { name: "Today" }));
    fireEvent.click(screen.getByRole("button", { name: "Terminated" }));
    expect(host.listings).toEqual([
      ["ACTIVE", "THIS_WEEK", 20],
      [null, "THIS_WEEK", 20],
      [null, "TODAY", 20],
      ["TERMINATED", "TODAY", 20],
    ]);
    expect(screen.getByRole("button", { name: "Terminated" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Active" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("shows the empty state without rows", async () => {
    const host = fakeHost();
    await renderTranslated(<HostedSessionList host={host} />);
    expect(screen.getByText("No sessions yet")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Welcome back");
    expect(screen.queryByRole("button", { name: "Create session" })).toBeNull();
  });
});
