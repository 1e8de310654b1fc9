// Runs of schedules, by alarm and by hand, one after another, so that each run's checks see what
// the runs before it created; and the life of the signed-in scope they run for.

export interface RunLife {
  active: boolean;
}

export class ScheduleRunQueue {
  private tail: Promise<unknown> = Promise.resolve();
  private current: { key: string; life: RunLife } | null = null;

  // The task runs once every task enqueued before it has settled; answers what it answers.
  enqueue<T>(task: () => Promise<T>): Promise<T> {
    const run = this.tail.then(task);
    this.tail = run.catch(() => undefined);
    return run;
  }

  // The life of the scope `key`: the same one until `endLife` or a life for another scope ends it.
  openLife(key: string): RunLife {
    if (this.current?.key === key && this.current.life.active) return this.current.life;
    this.endLife();
    this.current = { key, life: { active: true } };
    return this.current.life;
  }

  // The open life of the scope `key`, if any.
  lifeOf(key: string): RunLife | null {
    return this.current?.key === key && this.current.life.active ? this.current.life : null;
  }

  endLife(): void {
    if (this.current) this.current.life.active = false;
    this.current = null;
  }
}

export function runScopeKey(environment: string, region: string, userId: string): string {
  return JSON.stringify([environment, region, userId]);
}
