import { callCommand } from "../bridge";
import { frame, type Theme } from "./state";

export const THEME_KEY = "ondra-theme";

export const THEME_NAMES: Record<Theme, string> = {
  light: "Claro (Porcelain)",
  dark: "Escuro (Obsidian)",
};

function isTheme(value: unknown): value is Theme {
  return value === "light" || value === "dark";
}

export function readStoredTheme(): Theme {
  try {
    const stored = window.localStorage.getItem(THEME_KEY);
    return isTheme(stored) ? stored : "light";
  } catch {
    return "light";
  }
}

let themeChange = 0;

/** Applies a theme everywhere it shows: the page, local storage (and so the other window), the tray icon. */
export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  const change = ++themeChange;
  // Without this every colour transition of the page would run at once.
  root.classList.add("theme-switching");
  root.setAttribute("data-theme", theme);
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (change === themeChange) root.classList.remove("theme-switching");
    }),
  );
  frame.set({ theme });
  try {
    window.localStorage.setItem(THEME_KEY, theme);
  } catch {
    // Storage may be unavailable; the theme still applies to this page.
  }
  callCommand("set_tray_icon_theme", { theme }).catch(() => {});
}

export function toggleTheme(): void {
  applyTheme(frame.get().theme === "light" ? "dark" : "light");
}

/** Follows the other window's theme changes, so both windows always match. */
export function followOtherWindowTheme(): () => void {
  const onStorage = (event: StorageEvent) => {
    if (event.key === THEME_KEY && isTheme(event.newValue) && event.newValue !== frame.get().theme) {
      applyTheme(event.newValue);
    }
  };
  window.addEventListener("storage", onStorage);
  return () => window.removeEventListener("storage", onStorage);
}
