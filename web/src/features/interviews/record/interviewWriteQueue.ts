// Every change to an interview is a patch computed from the record as it is
// now, written one after another per interview, so patches never overwrite
// each other.
import type { Interview, InterviewPatch } from './interviewTypes';

export interface InterviewStore {
  get(id: string): Promise<Interview | null>;
  update(id: string, patch: InterviewPatch): Promise<void>;
}

export type InterviewChange = (current: Interview) => InterviewPatch | null | undefined | Promise<InterviewPatch | null | undefined>;

export class InterviewWriteQueue {
  private tail: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly store: InterviewStore,
    private readonly id: string,
  ) {}

  enqueue(change: InterviewChange): Promise<void> {
    const job = this.tail.then(
      () => this.run(change),
      () => this.run(change),
    );
    this.tail = job.catch(() => undefined);
    return job;
  }

  flush(): Promise<void> {
    return this.tail.then(() => undefined);
  }

  private async run(change: InterviewChange): Promise<void> {
    const current = await this.store.get(this.id);
    if (!current) return;
    const patch = await change(current);
    if (patch && Object.keys(patch).length > 0) await this.store.update(this.id, patch);
  }
}

/** One queue per interview id for the life of the page (or of the store given). */
export function createWriteQueues(store: InterviewStore) {
  const queues = new Map<string, InterviewWriteQueue>();
  return (id: string): InterviewWriteQueue => {
    let queue = queues.get(id);
    if (!queue) {
      queue = new InterviewWriteQueue(store, id);
      queues.set(id, queue);
    }
    return queue;
  };
}
