import { SectionPlaceholder } from "../../frame/Placeholder";

export default function SubscriptionUsage() {
  return <SectionPlaceholder name="Cotas de IA" />;
}
