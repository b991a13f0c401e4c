// A boundary per area, so one failing area does not blank the window. React reports
// what it caught to the root's error hooks (telemetry); this only draws the fallback.
import { Component, type ReactNode } from "react";

interface Props {
  fallback?: ReactNode;
  children: ReactNode;
}

export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  render() {
    if (this.state.failed) {
      return (
        this.props.fallback ?? (
          <div className="areaError" role="alert">
            <button type="button" className="button button--ghost" onClick={() => this.setState({ failed: false })}>
              ↻
            </button>
          </div>
        )
      );
    }
    return this.props.children;
  }
}
