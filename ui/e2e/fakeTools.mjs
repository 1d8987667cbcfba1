// The C++ tests' fake Windows tools (powershell.exe, sc.exe, winget.exe, reg.exe, wevtutil.exe
// printing recorded output) where the back end looks for them, for one window's run.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { openWindow } from "./rig.mjs";

export const FAKE_TOOLS = resolve(fileURLToPath(new URL(".", import.meta.url)), "../../tests/services/fake_tools");

/**
 * A window whose back end finds the fakes on its search path, or, without tools, a machine
 * that lacks them. `toolEnv` reaches the fakes; `unset` names variables the back end must not
 * see. The fakes' state folder goes with the window.
 */
export async function windowWithFakeTools({ withTools, toolEnv = {}, unset = [] }) {
  const state = mkdtempSync(join(tmpdir(), "ondra-fake-tools-"));
  const log = join(state, "runs.log");
  const env = withTools
    ? { PATH: `${FAKE_TOOLS}${delimiter}${process.env.PATH}`, FAKE_TOOL_STATE: state, FAKE_TOOL_LOG: log, ...toolEnv }
    : {};
  for (const name of unset) env[name] = undefined;
  const win = await openWindow({ viewport: { width: 1200, height: 780 }, env, removeOnClose: [state] });
  win.rawLog = () => (existsSync(log) ? readFileSync(log, "utf8") : "");
  /** The runs the fakes recorded: each the tool's name and its arguments. */
  win.runs = () =>
    win
      .rawLog()
      .split("\0\0")
      .filter(Boolean)
      .map((run) => run.replace(/\0$/, "").split("\0"));
  win.assertNoProblems = () => assert.deepEqual(win.problems, [], win.problems.join("\n"));
  return win;
}
