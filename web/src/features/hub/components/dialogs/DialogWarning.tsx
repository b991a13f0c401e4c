// The amber box a hub dialog puts what needs the user's attention in.
import type { ReactNode } from "react";

export function DialogWarning({ testId, children }: { testId?: string; children: ReactNode }) {
  return (
    <div className="dialogWarning" data-testid={testId}>
      {children}
    </div>
  );
}
