import { shown } from "../lib/machineText";
import { useStore } from "../lib/store";
import { selectSection } from "./navigation";
import { SectionIcon } from "./icons";
import { ProductMark } from "./ProductMark";
import { RAIL_SECTIONS } from "./sections";
import { frame } from "./state";

export function Rail() {
  const selected = useStore(frame, (state) => state.section);
  return (
    <aside className="rail">
      <div className="rail__brand">
        <ProductMark size={34} />
        <div>
          <div className="rail__name">Ondra</div>
          <div className="rail__tagline">Windows observability</div>
        </div>
      </div>
      <nav className="rail__nav" aria-label="Navegação principal">
        <div className="rail__caption">MÓDULOS</div>
        <ul>
          {RAIL_SECTIONS.map((section) => (
            <li key={section.id}>
              <button
                type="button"
                className={`rail__item${selected === section.id ? " is-current" : ""}`}
                aria-current={selected === section.id ? "page" : undefined}
                onClick={() => selectSection(section.id)}
              >
                <SectionIcon section={section.id} />
                <span>{shown(section.name)}</span>
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <div className="rail__foot">
        <button
          type="button"
          className={`rail__item rail__about${selected === "about" ? " is-current" : ""}`}
          aria-current={selected === "about" ? "page" : undefined}
          onClick={() => selectSection("about")}
        >
          <span className="rail__info-dot" aria-hidden="true">
            i
          </span>
          <span>Sobre o Ondra</span>
        </button>
        <div className="rail__local">
          <span className="rail__local-tag">LOCAL</span>
          <span>
            Sem nuvem
            <br />
            Sem conta
          </span>
        </div>
      </div>
    </aside>
  );
}
