import { lazy } from "react";

// The page arrives as its own chunk the first time it is shown.
const SubscriptionUsage = lazy(() => import("./SubscriptionUsage"));

export function QuotasSection() {
  return <SubscriptionUsage />;
}
