// Bounded waiting: every wait in the browser tests ends, with a message that
// says what was awaited and what was seen instead.

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls check() until it gives a truthy value (which is returned) or the
// time is up; describe() is called for the failure message.
export async function until(check, { timeout = 10000, every = 25, what = 'condition', describe } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() >= deadline) {
      const seen = describe ? '\n' + (await describe()) : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${seen}`);
    }
    await sleep(every);
  }
}
