// The in-memory state of a facade: a small observable map of key to value
// (a zustand store), with per-key subscriptions for components and listeners.
import { createStore, type StoreApi } from 'zustand/vanilla';

export interface ValuesState {
  values: Record<string, unknown>;
}

export class ValuesStore {
  readonly api: StoreApi<ValuesState> = createStore<ValuesState>(() => ({ values: {} }));

  has(key: string): boolean {
    return Object.prototype.hasOwnProperty.call(this.api.getState().values, key);
  }

  get(key: string): unknown {
    return this.api.getState().values[key];
  }

  all(): Record<string, unknown> {
    return this.api.getState().values;
  }

  replace(values: Record<string, unknown>): void {
    this.api.setState({ values: { ...values } });
  }

  /** Sets several keys at once (undefined removes a key). */
  setMany(entries: Array<[string, unknown]>): void {
    const values = { ...this.api.getState().values };
    for (const [key, value] of entries) {
      if (value === undefined) delete values[key];
      else values[key] = value;
    }
    this.api.setState({ values });
  }

  /** Runs `change` on a copy of the values; publishes it when `change` reports a change. */
  update(change: (values: Record<string, unknown>) => boolean): void {
    const values = { ...this.api.getState().values };
    if (change(values)) this.api.setState({ values });
  }

  /** Calls `listener` whenever the key's value changes; answers the unsubscribe function. */
  subscribeKey(key: string, listener: (value: unknown, previous: unknown) => void): () => void {
    return this.api.subscribe((state, previous) => {
      const next = state.values[key];
      const before = previous.values[key];
      if (!Object.is(next, before)) listener(next, before);
    });
  }
}
