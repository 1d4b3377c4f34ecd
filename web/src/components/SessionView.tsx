// Placeholder until the session screen lands: a black screen for the session address.
export function SessionView() {
  return <div className="h-full bg-black" data-testid="session-view" />;
}
