import { SubscriptionUsage } from "../../frame/lazyViews";

export function QuotasSection() {
  return <SubscriptionUsage />;
}
