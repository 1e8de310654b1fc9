import { routeEntry } from "./entryRouter";

routeEntry(window.location.pathname).catch((reason) => {
  console.error("entryRouter: loading the page failed", reason);
});
