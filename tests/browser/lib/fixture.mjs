// The agent the browser tests run against: the real one, or the mock when
// LIRVANO_AGENT=mock (for working on the page without a built agent).
import { startAgent } from './agent.mjs';
import { startMockAgent } from './mock-agent.mjs';

export const usingMock = process.env.LIRVANO_AGENT === 'mock';

export function startTestAgent(opts) {
  return usingMock ? startMockAgent(opts) : startAgent(opts);
}
