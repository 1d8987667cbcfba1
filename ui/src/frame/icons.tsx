import type { SectionId } from "./sections";

// Line icons of the rail, drawn on a 24-unit grid with the current text colour.
const PATHS: Record<string, string[]> = {
  squares: ["M4 4h6v6H4z", "M14 4h6v6h-6z", "M4 14h6v6H4z", "M14 14h6v6h-6z"],
  lines: ["M4 7h16", "M4 12h16", "M4 17h16"],
  zigzag: ["M3 13h4l3-7 4 12 3-5h4"],
  drive: ["M3 14l2.5-8h13L21 14", "M3 14h18v5H3z", "M16.5 16.5h1"],
  shield: ["M12 3l7 3v5c0 4.5-3 8-7 10-4-2-7-5.5-7-10V6z", "M9 12l2 2 4-4"],
  rays: [
    "M12 9a3 3 0 1 0 0 6 3 3 0 1 0 0-6z",
    "M12 2.5v3",
    "M12 18.5v3",
    "M2.5 12h3",
    "M18.5 12h3",
    "M5.3 5.3l2.1 2.1",
    "M16.6 16.6l2.1 2.1",
    "M5.3 18.7l2.1-2.1",
    "M16.6 7.4l2.1-2.1",
  ],
  barsPlus: ["M5 20v-6", "M10 20V9", "M15 20v-4", "M18 4v6", "M15 7h6"],
  brackets: ["M9 6l-6 6 6 6", "M15 6l6 6-6 6"],
  folder: ["M3 6h6l2 2h10v11H3z"],
  file: ["M6 3h8l4 4v14H6z", "M14 3v4h4"],
};

const SECTION_ICON: Partial<Record<SectionId, keyof typeof PATHS>> = {
  overview: "squares",
  activity: "lines",
  performance: "zigzag",
  storage: "drive",
  startup: "shield",
  services: "rays",
  quotas: "barsPlus",
  debug: "brackets",
  uninstall: "squares",
};

export function LineIcon({ name, size = 18 }: { name: keyof typeof PATHS; size?: number }) {
  return (
    <svg className="line-icon" width={size} height={size} viewBox="0 0 24 24" fill="none" aria-hidden="true">
      {PATHS[name].map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

export function SectionIcon({ section }: { section: SectionId }) {
  const name = SECTION_ICON[section];
  return name ? <LineIcon name={name} /> : null;
}

export function SunIcon() {
  return (
    <svg className="line-icon" width={14} height={14} viewBox="0 0 24 24" fill="none" aria-hidden="true">
      <path d="M12 8a4 4 0 1 0 0 8 4 4 0 1 0 0-8z" />
      <path d="M12 2v2M12 20v2M2 12h2M20 12h2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" />
    </svg>
  );
}

export function MoonIcon() {
  return (
    <svg className="line-icon" width={14} height={14} viewBox="0 0 24 24" fill="none" aria-hidden="true">
      <path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z" />
    </svg>
  );
}
