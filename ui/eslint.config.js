// The page's import rules, run by `npm run test` before the page tests. They keep the folder
// shape that the layout promises: every section folder stands alone (what two of them show lives
// in shared/, lib/ or widgets/), the shared folders never reach back into a section or the quick
// panel, no module takes part in an import cycle, and only the bridge talks to the shell.
import { readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import babelParser from "@babel/eslint-parser";
import importX, { createNodeResolver } from "eslint-plugin-import-x";
import { shownTextRule } from "./eslint-rules/shownText.js";

const sectionsFolder = fileURLToPath(new URL("./src/sections", import.meta.url));
// Read from the tree, so a new section is held to the rule without an edit here.
const sections = readdirSync(sectionsFolder, { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

const sectionZones = sections.map((name) => ({
  target: `./src/sections/${name}`,
  from: "./src/sections",
  except: [`./${name}`],
  message: "A section does not import another section: what two of them use lives in src/shared, src/lib or src/widgets.",
}));

const sharedZones = [
  {
    target: "./src/sections",
    from: "./src/quick-panel",
    message: "A section does not import the quick panel: what both use lives in src/shared.",
  },
  {
    target: ["./src/shared", "./src/lib", "./src/widgets"],
    from: ["./src/sections", "./src/quick-panel"],
    message: "Shared code depends on no section and not on the quick panel.",
  },
  {
    target: ["./src/lib", "./src/widgets"],
    from: ["./src/frame", "./src/shared"],
    message: "src/lib and src/widgets depend only on each other and the bridge.",
  },
];

// The shell's own names: its message handlers and the functions through which it delivers events.
const SHELL_NAMES = ["webkit", "chrome", "__ondraEvent", "__ondraEventText"];
const SHELL_MESSAGE = "Only src/bridge.ts talks to the shell: use callCommand, listenEvent or openExternal.";
const shellName = `/^(${SHELL_NAMES.join("|")})$/`;

export default [
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: {
      parser: babelParser,
      parserOptions: {
        requireConfigFile: false,
        babelOptions: { babelrc: false, configFile: false, parserOpts: { plugins: ["typescript", "jsx"] } },
      },
    },
    plugins: { "import-x": importX, ondra: { rules: { "shown-text": shownTextRule } } },
    settings: {
      "import-x/extensions": [".ts", ".tsx"],
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".css"] })],
    },
    rules: {
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
      "ondra/shown-text": "error",
      "import-x/no-restricted-paths": ["error", { zones: [...sectionZones, ...sharedZones] }],
      "no-restricted-globals": ["error", ...SHELL_NAMES.map((name) => ({ name, message: SHELL_MESSAGE }))],
      "no-restricted-syntax": [
        "error",
        { selector: `MemberExpression[computed=false][property.name=${shellName}]`, message: SHELL_MESSAGE },
        { selector: `MemberExpression[computed=true][property.value=${shellName}]`, message: SHELL_MESSAGE },
      ],
    },
  },
  {
    // Tests build hostile texts on purpose and read what the page draws.
    files: ["src/**/*.test.{ts,tsx}", "src/test/**"],
    rules: { "ondra/shown-text": "off" },
  },
  {
    // The bridge, and its test standing in for the shell.
    files: ["src/bridge.ts", "src/bridge.test.ts"],
    rules: { "no-restricted-globals": "off", "no-restricted-syntax": "off" },
  },
];
