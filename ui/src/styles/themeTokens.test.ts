/// <reference types="node" />
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

// Every colour token the page names is defined by both themes, so no chart or tag falls back
// to the browser's default colour (a var() of an undefined property draws nothing).
// The page's sources, read as text (the test run does not load style sheets).
const SRC = join(__dirname, "..");
const appCss = readFileSync(join(SRC, "styles", "app.css"), "utf8");
const sources = (readdirSync(SRC, { recursive: true }) as string[])
  .filter((file) => /\.(ts|tsx|css)$/.test(file) && !/\.test\.tsx?$/.test(file))
  .map((file) => readFileSync(join(SRC, file), "utf8"));

function themeBlock(selector: string): string {
  const start = appCss.indexOf(selector);
  expect(start).toBeGreaterThanOrEqual(0);
  return appCss.slice(start, appCss.indexOf("}", start));
}

const themes = {
  light: themeBlock('html[data-theme="light"] {'),
  dark: themeBlock('html[data-theme="dark"] {'),
};

function defines(block: string, token: string): boolean {
  return new RegExp(`(^|[\\s;{])${token}\\s*:`).test(block);
}

describe("theme colour tokens", () => {
  it("defines the performance view's colours in both themes", () => {
    for (const token of ["--neu-accent", "--neu-signal-secondary", "--neu-info", "--neu-danger", "--neu-warning"]) {
      for (const [name, block] of Object.entries(themes)) expect(defines(block, token), `${token} in ${name}`).toBe(true);
    }
  });

  it("defines every --neu- token that a view uses", () => {
    const used = new Set<string>();
    for (const text of sources) {
      for (const match of text.matchAll(/var\((--neu-[a-z0-9-]+)/g)) used.add(match[1]);
    }
    expect(used.size).toBeGreaterThan(0);
    for (const token of used) {
      for (const [name, block] of Object.entries(themes)) expect(defines(block, token), `${token} in ${name}`).toBe(true);
    }
  });
});
