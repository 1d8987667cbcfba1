import { shown } from "../lib/machineText";
import type { SectionInfo } from "./sections";

export function SectionHeading({ section }: { section: SectionInfo }) {
  return (
    <div className="heading">
      <div className="heading__eyebrow">
        {shown(section.eyebrow)} / {shown(section.position)}
      </div>
      <h1 className="heading__title">{shown(section.title)}</h1>
      <p className="heading__intro">{shown(section.intro)}</p>
    </div>
  );
}
