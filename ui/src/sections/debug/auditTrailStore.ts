import type { AuditEntry, AuditStatus } from "../../contract.generated";
import { createStore } from "../../lib/store";

/** The audit trail as the back end last answered it; the debug flag itself is page-wide (frame store). */
export interface AuditTrailState {
  entries: AuditEntry[];
  status: AuditStatus | null;
  /** A read of the trail is out. */
  loading: boolean;
}

export const auditTrail = createStore<AuditTrailState>(() => ({ entries: [], status: null, loading: false }));
