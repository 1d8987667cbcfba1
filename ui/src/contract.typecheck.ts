// Checked by tsc in the page's build and test commands, never run: each marked line must fail
// to type-check, so the contract with the back end refuses what it should.
import { callCommand, listenEvent } from "./bridge";
import { resetBridge } from "./test/fakeBridge";

export async function refusedByTheContract(): Promise<void> {
  // @ts-expect-error a misspelt command
  await callCommand("get_debug_mdoe");
  // @ts-expect-error an argument key the command does not take
  await callCommand("set_debug_mode", { enable: true });
  // @ts-expect-error an argument of another type
  await callCommand("set_debug_mode", { enabled: "yes" });
  // @ts-expect-error a required argument left out
  await callCommand("set_debug_mode");
  // @ts-expect-error an argument for a command that takes none
  await callCommand("get_debug_mode", { enabled: true });

  const overview = await callCommand("get_system_overview");
  // @ts-expect-error a field the record does not have
  void overview.cpuPercentage;
  // @ts-expect-error a field the back end writes as null when it has no value
  const cpu: number = overview.cpuPercent;
  void cpu;

  // @ts-expect-error a misspelt event
  void listenEvent("ondra://disk-scan-progres", () => {});
  void listenEvent("ondra://disk-scan-progress", ({ payload }) => {
    // @ts-expect-error a field the progress does not have
    void payload.itemCount;
  });

  // @ts-expect-error a fake answer for a misspelt command
  resetBridge({ get_debug_mdoe: () => true });
  // @ts-expect-error a fake answer with a field the record does not have
  resetBridge({ get_system_overview: () => ({ cpuPercentage: 1 }) });
  // @ts-expect-error a fake answer of another type
  resetBridge({ get_debug_mode: () => "yes" });
}
