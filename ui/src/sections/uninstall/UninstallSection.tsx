import { UninstallHub } from "../../frame/lazyViews";

export function UninstallSection() {
  return <UninstallHub />;
}
