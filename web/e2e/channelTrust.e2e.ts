import { afterEach, describe, expect, it } from 'vitest';

import { newSessionContext, openDemoSession, startSessionStack, type SessionStack } from './support/sessionStack';

// The verification code and the channel type against the demo agent on both protocols: the page
// shows the code the agent computed, says when the directions share a key, and the session works
// the same either way (the picture arrives, a key press reaches the agent).

const cases = [
  { protocol: 2, legacyNote: false },
  { protocol: 1, legacyNote: true },
];

let stack: SessionStack | undefined;

afterEach(async () => {
  await stack?.stop();
  stack = undefined;
});

describe.each(cases)('with an agent speaking protocol $protocol', ({ protocol, legacyNote }) => {
  it('shows the agent\'s verification code, the right channel note, and the session works', async () => {
    stack = await startSessionStack({ extraArgs: ['--protocol', String(protocol)] });
    const { context, page, policyViolations } = await newSessionContext(stack);
    try {
      await openDemoSession(stack, page);
      const statuses = () => page.evaluate(() => (window as unknown as { __statuses: string[] }).__statuses);
      await expect.poll(statuses, { timeout: 20000 }).toContain('Receiving frames');

      const sessionId = new URL(page.url()).searchParams.get('sessionId');
      const agent = (await (await fetch(`${stack.demoUrl}/test/state?session_id=${sessionId}`)).json()) as {
        agent_verification_code: string | null;
        agent_protocol_version: number;
      };
      expect(agent.agent_protocol_version).toBe(protocol);
      expect(agent.agent_verification_code).toMatch(/^\d{4} \d{4} \d{4} \d{4}$/);
      await expect
        .poll(() => page.getByTestId('verification-code').textContent(), { timeout: 10000 })
        .toBe(`Verify: ${agent.agent_verification_code}`);
      // The version settles within a second of keying; the note must not come and go after that.
      await expect.poll(() => page.getByTestId('legacy-note').count(), { timeout: 5000 }).toBe(legacyNote ? 1 : 0);
      if (legacyNote) await expect(page.getByTestId('legacy-note').textContent()).resolves.toContain('legacy encryption: directions share a key');

      await stack.agent.reset();
      await page.getByTestId('session-view').click();
      await page.keyboard.press('KeyK');
      const keys = await stack.agent.receivedUntil((p) => p.filter((m) => m.startsWith('05')).length >= 2);
      expect(keys.filter((m) => m.startsWith('05')).slice(0, 2)).toEqual(['054b00000000', '054b00000001']);
      expect(policyViolations).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
