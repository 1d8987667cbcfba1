import { createStore } from "../../lib/store";
import type { ActivitySort } from "../../shared/processes/processGroups";

// Page state: the chosen order outlives the section, as the rest of the
// page's state does, but nothing of it is stored.
export const activitySort = createStore<ActivitySort>(() => ({ key: "memory", direction: "desc" }));
