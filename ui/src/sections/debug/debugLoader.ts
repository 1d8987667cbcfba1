import { shown } from "../../lib/machineText";
import { callCommand } from "../../bridge";
import { frame, setStatusLine } from "../../frame/state";
import { auditTrail } from "./auditTrailStore";

// The Debug section's reads: the page-wide debug flag (frame store), the audit entries and
// the audit status (`auditTrail`).
// While the section is shown with the flag on, it re-reads them every 2 s; the count
// starts when both hold, so switching the flag on gives a full interval.

const DEBUG_REFRESH_MS = 2000;

let sectionShown = false;
let loadInFlight = false;
let refreshTimer: ReturnType<typeof setInterval> | null = null;
let stopFollowingFlag: (() => void) | null = null;

/** Reads the three together, one load at a time; a failed read keeps what is shown. */
export async function loadDebugAudit(): Promise<void> {
  if (loadInFlight) return;
  loadInFlight = true;
  auditTrail.set({ loading: true });
  try {
    const [mode, log, info] = await Promise.allSettled([
      callCommand("get_debug_mode"),
      callCommand("get_debug_log"),
      callCommand("get_debug_audit_info"),
    ]);
    if (mode.status === "rejected" || log.status === "rejected" || info.status === "rejected") {
      setStatusLine(shown("Não foi possível ler a trilha de auditoria local."));
      return;
    }
    frame.set({ debug: mode.value });
    auditTrail.set({ entries: log.value, status: info.value });
  } finally {
    loadInFlight = false;
    auditTrail.set({ loading: false });
  }
}

function followFlag(): void {
  const wanted = sectionShown && frame.get().debug;
  if (wanted && refreshTimer === null) {
    refreshTimer = setInterval(() => void loadDebugAudit(), DEBUG_REFRESH_MS);
  } else if (!wanted && refreshTimer !== null) {
    clearInterval(refreshTimer);
    refreshTimer = null;
  }
}

function leaveDebug(): void {
  sectionShown = false;
  stopFollowingFlag?.();
  stopFollowingFlag = null;
  followFlag();
  loadInFlight = false;
}

/** Entering the section: one load, then the refresh for as long as it is shown. */
export function enterDebug(): () => void {
  sectionShown = true;
  void loadDebugAudit();
  stopFollowingFlag = frame.subscribe(followFlag);
  followFlag();
  return leaveDebug;
}

/** After the debug flag changed elsewhere: the section, when shown, reads the new state at once. */
export function reloadDebugIfShown(): void {
  if (sectionShown) void loadDebugAudit();
}
