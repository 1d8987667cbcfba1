import type { SectionInfo } from "./sections";

export function SectionHeading({ section }: { section: SectionInfo }) {
  return (
    <div className="heading">
      <div className="heading__eyebrow">
        {section.eyebrow} / {section.position}
      </div>
      <h1 className="heading__title">{section.title}</h1>
      <p className="heading__intro">{section.intro}</p>
    </div>
  );
}
