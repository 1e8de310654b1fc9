// The front-end's layers: pages -> screens -> overlays, stores -> audio, services, ui -> i18n.
// The main window's assembly (bootstrap) sits beside the pages. Type-only imports count too.
const layer = (name) => `^src/${name}/`;
const below = (from, forbidden) => ({
  name: `${from}-not-above-itself`,
  comment: `${from} imports nothing from ${forbidden.join(", ")}`,
  severity: "error",
  from: { path: layer(from), pathNot: "\\.test\\.tsx?$" },
  to: { path: `^src/(${forbidden.join("|")})/` },
});

module.exports = {
  forbidden: [
    below("bootstrap", ["pages"]),
    below("screens", ["pages", "bootstrap"]),
    below("overlays", ["pages", "bootstrap", "screens"]),
    below("stores", ["pages", "bootstrap", "screens"]),
    below("audio", ["pages", "bootstrap", "screens", "overlays", "stores"]),
    below("services", ["pages", "bootstrap", "screens", "overlays", "stores"]),
    below("ui", ["pages", "bootstrap", "screens", "overlays", "stores", "audio"]),
    below("i18n", ["pages", "bootstrap", "screens", "overlays", "stores", "audio", "services", "ui"]),
    {
      name: "test-helpers-only-in-tests",
      comment: "the shared fakes serve tests only",
      severity: "error",
      from: { path: "^src/", pathNot: ["\\.test\\.tsx?$", "^src/test-helpers/"] },
      to: { path: "^src/test-helpers/" },
    },
    {
      name: "no-circular",
      comment: "no module reaches itself through its imports, type-only ones included",
      severity: "error",
      from: {},
      to: { circular: true },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    exclude: { path: "^src/.*\\.d\\.ts$" },
  },
};
