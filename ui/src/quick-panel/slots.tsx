// Where other parts of the program plug into the quick panel. Each slot shows its empty
// state until its section exists; mounting one is a single line here, as for audio.

/** The default audio devices and the volume mixer. */
export { AudioSection as AudioSlot } from "../sections/audio/AudioSection";

/** The AI-subscription quotas that are available, and the OpenRouter balance in the header. */
export { QuotaSummary as QuotaSummarySlot, QuotaBalance as QuotaBalanceSlot } from "./QuotaSummary";
