import { lazy } from "react";

// The view arrives as its own chunk the first time it is shown.
const ServicesHub = lazy(() => import("./ServicesHub"));

export function ServicesSection() {
  return <ServicesHub />;
}
