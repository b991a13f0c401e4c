// The host's live events: which agents' files or programs changed on disk. The host client
// delivers them from the window's own channel or from serve's event stream.

/** Agents named by the host (by its catalog ids), or everything: events may have been missed. */
export type AgentChange = { kind: "agents"; agents: string[] } | { kind: "resync" };

interface EventClient {
  listen?(listener: (message: unknown) => void): () => void;
}

/** Listens until the returned function is called; without a host nothing comes. */
export function onAgentChanges(handler: (change: AgentChange) => void): () => void {
  const client = (window as unknown as { __LARKSPAN__?: EventClient }).__LARKSPAN__;
  if (typeof client?.listen !== "function") return () => undefined;
  return client.listen((message) => {
    if (!message || typeof message !== "object") return;
    const { agents, reopened } = message as { agents?: unknown; reopened?: unknown };
    if (reopened === true) {
      handler({ kind: "resync" });
    } else if (Array.isArray(agents)) {
      handler({ kind: "agents", agents: agents.filter((id): id is string => typeof id === "string") });
    }
  });
}
