// Build inputs that vite.config.ts writes into the bundle.

// The regions configuration as JSON text, parsed at page load.
declare const __DORVANE_REGIONS_TEXT__: string;
// True only in the test variant built against the stand-in service.
declare const __DORVANE_TEST_VARIANT__: boolean;
// The service's two web domains that external links may lead to.
declare const __DORVANE_LINK_DOMAINS__: readonly string[];
// The browser-source feed's port (the native OBS_SERVER_PORT).
declare const __DORVANE_FEED_PORT__: number;
