// @vitest-environment node
import babelParser from "@babel/eslint-parser";
import { RuleTester } from "eslint";
import { shownTextRule } from "../../eslint-rules/shownText.js";

// The rule that keeps a raw machine string from reaching the user: what it lets through and
// what it refuses, at each kind of place a text is shown.
RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const tester = new RuleTester({
  languageOptions: {
    parser: babelParser,
    parserOptions: {
      requireConfigFile: false,
      babelOptions: { babelrc: false, configFile: false, parserOpts: { plugins: ["typescript", "jsx"] } },
    },
  },
});

const raw = [{ messageId: "raw" }];

tester.run("ondra/shown-text", shownTextRule, {
  valid: [
    `<span title="Fechar">FECHAR</span>`,
    `<span title={shown(item.path)}>{shown(item.name)}</span>`,
    `<MachineText text={item.name} title={item.path} />`,
    `<span>{formatBytes(item.sizeBytes)} · {formatNumber(x, "%")}</span>`,
    `<span>{busy ? "AGUARDE…" : running ? "PARAR" : "INICIAR"}</span>`,
    `<span>{error && shown(error)}</span>`,
    `<ul>{items.map((item) => <li key={item.id}><MachineText text={item.name} /></li>)}</ul>`,
    `<div>{drawn(body)}{children}</div>`,
    `<button aria-label={shown(\`Fechar \${name}\`)} />`,
    `context.fillText(shown(label), 0, 0)`,
    `document.title = shown(name)`,
    `<select>{list.map((d) => <option key={d.id}>{shown(d.name)}</option>)}</select>`,
  ],
  invalid: [
    { code: `<span>{item.name}</span>`, errors: raw, output: `<span>{shown(item.name)}</span>` },
    { code: `<span title={item.path}>x</span>`, errors: raw, output: `<span title={shown(item.path)}>x</span>` },
    { code: `<button aria-label={"Fechar " + name} />`, errors: raw, output: `<button aria-label={shown("Fechar " + name)} />` },
    { code: `<button aria-label={\`Fechar \${name}\`} />`, errors: raw, output: `<button aria-label={shown(\`Fechar \${name}\`)} />` },
    { code: `<span>{ok ? name : "—"}</span>`, errors: raw, output: `<span>{ok ? shown(name) : "—"}</span>` },
    { code: `<span>{ok && name.trim()}</span>`, errors: raw, output: `<span>{ok && shown(name.trim())}</span>` },
    { code: `<ul>{items.map((item) => item.name)}</ul>`, errors: raw, output: `<ul>{shown(items.map((item) => item.name))}</ul>` },
    { code: `<Sparkline ariaLabel={label} />`, errors: raw, output: `<Sparkline ariaLabel={shown(label)} />` },
    { code: `<input placeholder={hint} />`, errors: raw, output: `<input placeholder={shown(hint)} />` },
    { code: `context.fillText(node.name, 0, 0)`, errors: raw, output: `context.fillText(shown(node.name), 0, 0)` },
    { code: `document.title = name`, errors: raw, output: `document.title = shown(name)` },
    { code: `element.setAttribute("aria-label", name)`, errors: raw, output: `element.setAttribute("aria-label", shown(name))` },
    { code: `label.textContent = name`, errors: raw, output: `label.textContent = shown(name)` },
    { code: `<div dangerouslySetInnerHTML={{ __html: shown(name) }} />`, errors: [{ messageId: "html" }] },
    { code: `box.innerHTML = shown(name)`, errors: [{ messageId: "html" }] },
  ],
});
