import { ServicesHub } from "../../frame/lazyViews";

export function ServicesSection() {
  return <ServicesHub />;
}
