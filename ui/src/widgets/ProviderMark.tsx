// A small line mark per AI provider, drawn in the current text colour.

const PATHS: Record<string, string> = {
  // A burst of rays.
  claude: "M12 3v18M3 12h18M5.6 5.6l12.8 12.8M18.4 5.6 5.6 18.4",
  // A hexagon around a prompt.
  codex: "M12 2.8 20 7.4v9.2L12 21.2 4 16.6V7.4ZM8.5 10l2.5 2-2.5 2M12.5 14.5h3",
  // A rising arc over a base line.
  antigravity: "M4 19h16M6 16c1.5-7 10.5-7 12 0M12 5v4",
  // Two routes that meet.
  openrouter: "M3 7h6l6 10h6M3 17h6l2.2-3.7M15 7h6M18 4l3 3-3 3M18 14l3 3-3 3",
  // Brackets around a cursor.
  "opencode-go": "M8 5 3 12l5 7M16 5l5 7-5 7M11 15h3",
};
const FALLBACK = "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18ZM12 8v5M12 16v.5";

export function ProviderMark({ id, size = 18 }: { id: string; size?: number }) {
  return (
    <svg
      className="provider-mark"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={PATHS[id] ?? FALLBACK} />
    </svg>
  );
}
