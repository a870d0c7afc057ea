// Read-modify-write of one settings row runs one change at a time: each change
// of a key waits for the previous change of the same key (in the same
// database) to settle, whether it succeeded or failed, so two quick changes
// never read the same old value and lose one of them.
const tails = new Map<string, Promise<unknown>>();

export function withKeyLock<T>(isDemo: boolean, key: string, change: () => Promise<T>): Promise<T> {
  const slot = `${isDemo ? 'demo' : 'live'}\u0000${key}`;
  const previous = tails.get(slot) ?? Promise.resolve();
  const run = previous.then(change, change);
  const settled = run.then(
    () => undefined,
    () => undefined,
  );
  tails.set(slot, settled);
  void settled.then(() => {
    if (tails.get(slot) === settled) tails.delete(slot);
  });
  return run;
}
