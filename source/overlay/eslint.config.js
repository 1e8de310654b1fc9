// Lint of the front-end: its TypeScript with typescript-eslint (type information) and the rules
// of React hooks, the tests' and tools' JavaScript with the recommended rules. The layers are held
// by dependency-cruiser (.dependency-cruiser.cjs).
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const tests = ["src/**/*.test.{ts,tsx}", "src/test-helpers/**", "bench/**"];

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["**/*.{js,mjs}"],
    extends: [js.configs.recommended],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["**/*.cjs"],
    extends: [js.configs.recommended],
    languageOptions: { sourceType: "commonjs", globals: globals.node },
  },
  {
    files: ["src/**/*.{ts,tsx}", "bench/**/*.ts", "vite.config.ts"],
    extends: [js.configs.recommended, ...tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      globals: { ...globals.browser },
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
      // Async functions without an await implement the Promise-returning ports (adapters, placeholders, fakes).
      "@typescript-eslint/require-await": "off",
      // The same convention as the compiler's unused checks: a leading underscore marks what is left out on purpose.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true }],
      // The React Compiler's rules; these components are written for React without it (latest-value refs, state that follows props).
      "react-hooks/refs": "off",
      "react-hooks/set-state-in-effect": "off",
    },
  },
  {
    // The UI kit names this hook `nowTicker`.
    files: ["src/ui/nowTicker.ts", "src/ui/nowTicker.test.tsx"],
    rules: { "react-hooks/rules-of-hooks": "off" },
  },
  {
    files: tests,
    rules: {
      // Assertions on mocks take methods off their objects.
      "@typescript-eslint/unbound-method": "off",
      // Fakes of the native bridge throw and reject with its plain-text refusals.
      "@typescript-eslint/only-throw-error": "off",
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      // Fakes read the untyped JSON that the code under test sends.
      "@typescript-eslint/no-unsafe-assignment": "off",
      "@typescript-eslint/no-unsafe-member-access": "off",
      "@typescript-eslint/no-unsafe-call": "off",
      "@typescript-eslint/no-unsafe-return": "off",
      "@typescript-eslint/no-unsafe-argument": "off",
    },
  },
);
