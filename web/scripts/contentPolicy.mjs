// The page's Content-Security-Policy. content-security-policy.txt holds it as the window sends it
// (the backend builds that file in); development servers add their own sources to it here.
import { readFileSync } from 'node:fs';

/** The policy of the application window: the page's own origin only, no inline script, no eval. */
export const PAGE_POLICY = readFileSync(new URL('../content-security-policy.txt', import.meta.url), 'utf8').trim();

/**
 * `policy` with `sources` added to each named directive (a directive it lacks is added).
 * @param {string} policy
 * @param {Record<string, string[]>} sources e.g. { 'connect-src': ['ws://127.0.0.1:4711'] }
 */
export function withSources(policy, sources) {
  const directives = policy
    .split(';')
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => part.split(/\s+/));
  for (const [name, extra] of Object.entries(sources)) {
    const directive = directives.find(([directiveName]) => directiveName === name);
    if (directive) directive.push(...extra);
    else directives.push([name, ...extra]);
  }
  return directives.map((parts) => parts.join(' ')).join('; ');
}

/**
 * The origin to allow in connect-src for a WebSocket address (its path and query left out, so
 * the bridge's token never appears in a header).
 * @param {string} url
 */
export function socketOrigin(url) {
  const address = new URL(url);
  return `${address.protocol}//${address.host}`;
}
