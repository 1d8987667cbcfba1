// Run in the quick panel's page by quick_panel_desktop_test.sh, after `const measure = ...`
// (ui/e2e/quickPanelMeasure.js) and `const theme = ...`: waits until the shown panel has
// read the machine, brings it to its fullest state (five providers, the mixer open with the
// test server's six applications, the wanted theme) and answers the measurement as JSON.
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, ms) => {
  for (const end = Date.now() + ms; !test(); await sleep(100)) if (Date.now() > end) return false;
  return true;
};
if (!(await until(() => document.querySelectorAll(".qp-process").length === 5, 90000))) return "timeout: no five processes";

const window_ = (id, label, windowMinutes, remainingPercent) => ({
  id, label, usedPercent: 100 - remainingPercent, remainingPercent, windowMinutes,
  resetsAtUnixSeconds: null, resetDescription: null, unavailableReason: null,
});
const provider = (id, name, plan, windows, creditsRemaining = null) => ({
  id, provider: name, subtitle: "", plan, environment: null, status: "available", windows, creditsRemaining,
  creditsTotal: null, creditsUsed: null, resetCreditsAvailable: null, sampledAtUnixMs: Date.now(),
  source: "Leitura oficial", unavailableReason: null, disabled: false,
});
const providers = [
  provider("claude", "Claude Code", "max", [window_("five_hour", "Sessão (5h)", 300, 64), window_("seven_day", "Semanal", 10080, 18)]),
  provider("codex", "Codex", "plus", [window_("primary", "Sessão", 300, 91), window_("secondary", "Semanal", 10080, 40)]),
  provider("antigravity", "Antigravity", "pro", [window_("pro-week", "Pro semanal", 10080, 55), window_("flash", "Flash", null, 77)]),
  provider("openrouter", "OpenRouter", null, [], 12.5),
  provider("opencode-go", "OpenCode Go", "go", [window_("monthly", "Mensal", 43200, 83)]),
];
window.__ondraEvent("ondra://subscription-usage-updated", { providers, sampledAtUnixMs: Date.now(), durationMs: 1, privacyNote: "", scanStatus: "ready" });
if (!(await until(() => /5 DISPONÍVEIS/.test(document.body.textContent), 60000))) return "timeout: providers";

const toggle = [...document.querySelectorAll("button")].find((button) => /VOLUME MIXER/.test(button.textContent));
if (!toggle) return "no mixer toggle";
toggle.click();
if (!(await until(() => /6 APPS/.test(toggle.textContent), 60000))) return `timeout: mixer shows "${toggle.textContent}"`;
if (document.documentElement.dataset.theme !== theme) document.querySelector('[aria-label^="Alternar para tema"]').click();
if (!(await until(() => document.documentElement.dataset.theme === theme, 60000))) return `timeout: theme ${theme}`;
// The panel fits its rows a frame after its content changes: measured again while anything is
// cut (a panel that never fits reaches the limit), the last reading is the answer.
let reading = measure();
for (const end = Date.now() + 60000; reading.cut.length > 0 && Date.now() < end; reading = measure()) await sleep(100);
return JSON.stringify(reading);
