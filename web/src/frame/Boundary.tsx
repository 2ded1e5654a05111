// A failure while drawing part of the window stays in that part: it is
// logged and reported, and either a card with ways out shows or, for a
// floating view, the view quietly closes.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { messageOf, moduleOf } from "../../model/faults";
import { PageContext } from "../shell/context";
import type { PageRuntime } from "../shell/runtime";

export interface BoundaryProps {
  what: string;
  quiet?: boolean;
  onClose?: () => void;
  children: ReactNode;
}

interface State {
  message: string | null;
}

export class Boundary extends Component<BoundaryProps, State> {
  static contextType = PageContext;
  declare context: PageRuntime | null;
  state: State = { message: null };

  static getDerivedStateFromError(err: unknown): State {
    return { message: messageOf(err) };
  }

  componentDidCatch(err: unknown, info: ErrorInfo): void {
    const message = messageOf(err);
    const lines = (info.componentStack ?? "").split("\n").map((l) => l.trim()).filter(Boolean);
    const page = this.context;
    if (page) {
      page.log(`broke: ${this.props.what}: ${message}${lines.length ? " at " + lines[0] : ""}`);
      page.reportFault("panel", moduleOf(this.props.what), message, lines.slice(1, 6).join(" "));
    }
    if (this.props.quiet) {
      this.props.onClose?.();
      this.setState({ message: null });
    }
  }

  render(): ReactNode {
    const { message } = this.state;
    if (message === null) return this.props.children;
    if (this.props.quiet) return null;
    const t = (k: string) => this.context?.lang.t(k) ?? k;
    return (
      <div className="broke" role="alert">
        <div>
          {t("Something went wrong in")} <span className="broke-what">{t(this.props.what)}</span>
        </div>
        <div className="broke-said">{message}</div>
        <div className="broke-out">
          <button className="set-try" onClick={() => this.setState({ message: null })}>
            {t("Try again")}
          </button>
          {this.props.onClose && (
            <button className="set-try" onClick={this.props.onClose}>
              {t("Close block")}
            </button>
          )}
          <button className="set-try" onClick={() => this.context?.redraw()}>
            {t("Draw the interface again")}
          </button>
        </div>
      </div>
    );
  }
}
