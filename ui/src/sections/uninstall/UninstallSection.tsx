import { lazy } from "react";

// The view arrives as its own chunk the first time it is shown.
const UninstallHub = lazy(() => import("./UninstallHub"));

export function UninstallSection() {
  return <UninstallHub />;
}
