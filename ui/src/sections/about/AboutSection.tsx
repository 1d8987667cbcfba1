import { shown } from "../../lib/machineText";
import { openExternal } from "../../bridge";
import { MAKER } from "../../frame/maker";
import { ProductMark } from "../../frame/ProductMark";

function siteLabel(url: string): string {
  return url.replace(/^https?:\/\//, "").replace(/\/$/, "");
}

export function AboutSection() {
  const open = (url: string) => void openExternal(url).catch(() => {});
  return (
    <div className="about card">
      <ProductMark size={56} />
      <div className="about__body">
        <div className="eyebrow">ONDRA / WINDOWS OBSERVABILITY</div>
        <h2 className="about__title">Clareza local sobre o seu sistema.</h2>
        <p className="about__text">
          Uma central Windows-first feita para observar, explicar e organizar o sistema sem enviar telemetria para a
          nuvem.
        </p>
        <dl className="about__rows">
          <div className="about__row">
            <dt>Autor</dt>
            <dd>{shown(MAKER.name)}</dd>
          </div>
          <div className="about__row">
            <dt>Site</dt>
            <dd>
              <button type="button" className="link-button" onClick={() => open(MAKER.site)}>
                {shown(siteLabel(MAKER.site))} ↗
              </button>
            </dd>
          </div>
          <div className="about__row">
            <dt>Contato</dt>
            <dd>
              <button type="button" className="link-button" onClick={() => open(`mailto:${MAKER.email}`)}>
                {shown(MAKER.email)} ↗
              </button>
            </dd>
          </div>
        </dl>
        <p className="about__note">● Privacidade por arquitetura · processamento local</p>
      </div>
    </div>
  );
}
