// One Chromium for the calling test file, with the pages it opens: the built dist/ by default, or
// with `standIn` the stand-in service and the test variant's pages built against it (certificate
// errors ignored). The members are set before the file's tests run and stopped after them.
import { after, before } from "node:test";

import { startStandIn } from "../service/index.mjs";
import { launchChromium, serveDist } from "./harness.mjs";
import { serveStandInPages } from "./standInPages.mjs";

export function browserFixture({ standIn = false, extraArgs = [] } = {}) {
  const fixture = { browser: null, site: null, standIn: null };
  before(async () => {
    if (standIn) {
      fixture.standIn = await startStandIn();
      fixture.site = await serveStandInPages(fixture.standIn.regions);
    } else {
      fixture.site = await serveDist();
    }
    fixture.browser = await launchChromium({ extraArgs: standIn ? [...extraArgs, "--ignore-certificate-errors"] : extraArgs });
  });
  after(async () => {
    await fixture.browser?.close();
    await fixture.site?.close();
    await fixture.standIn?.close();
  });
  return fixture;
}
