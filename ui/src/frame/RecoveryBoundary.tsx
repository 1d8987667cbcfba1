import { shown } from "../lib/machineText";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { callCommand, closeWindow, reloadPage } from "../bridge";
import { selectSection } from "./navigation";

interface Props {
  /** The selected section: choosing another one discards the error. */
  resetKey: string;
  children: ReactNode;
}

interface State {
  error: { message: string; details: string } | null;
  key: string;
}

const NO_MESSAGE = "Falha inesperada ao renderizar este módulo.";

function describe(error: unknown): { name: string; message: string; stack: string } {
  if (error instanceof Error) return { name: error.name, message: error.message, stack: error.stack ?? "" };
  return { name: "Error", message: typeof error === "string" ? error : "", stack: "" };
}

/** Keeps a failing view from taking the page down: reports it and offers a way back. */
export class RecoveryBoundary extends Component<Props, State> {
  state: State = { error: null, key: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    const { message, stack } = describe(error);
    return { error: { message: message || NO_MESSAGE, details: stack } };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (props.resetKey !== state.key) return { key: props.resetKey, error: null };
    return null;
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const { name, message } = describe(error);
    callCommand("record_client_error", {
      message: `${name}: ${message}`,
      componentStack: info.componentStack ?? "",
    }).catch(() => {});
  }

  private backToOverview = () => {
    selectSection("overview");
    this.setState({ error: null });
  };

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <main className="recovery">
        <div className="recovery__card">
          <div className="eyebrow">RECUPERAÇÃO LOCAL</div>
          <h1 className="recovery__title">Este módulo não pôde ser exibido.</h1>
          <p className="recovery__message">{shown(error.message)}</p>
          {error.details && <pre className="recovery__details">{shown(error.details)}</pre>}
          <div className="recovery__actions">
            <button type="button" className="btn btn--primary" onClick={this.backToOverview}>
              VOLTAR À VISÃO GERAL
            </button>
            <button type="button" className="btn btn--ghost" onClick={reloadPage}>
              REABRIR INTERFACE
            </button>
            <button type="button" className="btn btn--ghost" onClick={closeWindow}>
              FECHAR
            </button>
          </div>
        </div>
      </main>
    );
  }
}
