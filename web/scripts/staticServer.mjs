// Serves web/dist on loopback the way the application's scheme handler does: files by path,
// every other address answered with the page document, the type also as a header. After
// useContentPolicy(policy) every answer carries that Content-Security-Policy.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

/** @param {string} root */
export async function startStaticServer(root) {
  const index = await readFile(path.join(root, 'index.html'));
  /** @type {string | null} */
  let contentPolicy = null;
  const server = createServer(async (request, response) => {
    const pathname = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname);
    const file = path.resolve(root, '.' + pathname);
    let body = index;
    let type = TYPES['.html'];
    if (file.startsWith(root + path.sep) && path.extname(file)) {
      try {
        body = await readFile(file);
        type = TYPES[path.extname(file)] ?? 'application/octet-stream';
      } catch {
        response.writeHead(404).end();
        return;
      }
    }
    /** @type {Record<string, string>} */
    const headers = { 'content-type': type };
    if (contentPolicy) headers['content-security-policy'] = contentPolicy;
    response.writeHead(200, headers).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(undefined)));
  const { port } = /** @type {import('node:net').AddressInfo} */ (server.address());
  return {
    origin: `http://127.0.0.1:${port}`,
    /** @param {string} policy */
    useContentPolicy: (policy) => {
      contentPolicy = policy;
    },
    stop: () => new Promise((resolve) => server.close(() => resolve(undefined))),
  };
}
