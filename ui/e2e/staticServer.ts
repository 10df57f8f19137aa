import { createHash } from 'node:crypto';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize } from 'node:path';

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
};

export function pageScriptPath(dist: string): string {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const src = /<script type="module"[^>]*\ssrc="([^"]+)"/.exec(html)?.[1];
  if (!src) throw new Error('the page document names no module script');
  return src.replace(/^\.?\//, '');
}

export function pageScriptHashSource(dist: string): string {
  const digest = createHash('sha256').update(readFileSync(join(dist, pageScriptPath(dist)))).digest('base64');
  return `'sha256-${digest}'`;
}

// The policy every page document is served with, the page script's hash added to script-src;
// commands travel over a WebSocket to the serving origin.
export function securityPolicy(hashSource: string, port: number): string {
  return [
    "default-src 'self'",
    `script-src 'self' ${hashSource}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob: asset:",
    `connect-src ipc: ws://127.0.0.1:${port}`,
    "object-src 'none'",
    "base-uri 'self'",
    "frame-src 'none'",
  ].join('; ');
}

// Serves the built page as the core does: documents by path, the page document for any other
// path, and the security policy on every response.
export async function serveBuiltPage(dist: string): Promise<{ origin: string; server: Server }> {
  const hashSource = pageScriptHashSource(dist);
  let policy = '';
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file) || !statSync(file).isFile()) file = join(dist, 'index.html');
    response.writeHead(200, {
      'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': policy,
    });
    response.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  policy = securityPolicy(hashSource, port);
  return { origin: `http://127.0.0.1:${port}`, server };
}
