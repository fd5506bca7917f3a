// A small static server for the page, with no dependencies, bound to the loopback host.
//
// It serves exactly the files of tools/page-files.mjs (URL path -> file), so the browser
// sees the same page as the desktop host. Rules:
//   - a URL path in the list answers its file, with a content type by extension;
//   - a path that is not in the list and has no extension ("/", "/library") answers
//     index.html, so a reload on any screen address still opens the page;
//   - a path that is not in the list and has an extension answers 404 as plain text
//     (never the HTML page, which would hide a missing module behind a MIME error);
//   - nothing outside the list is ever read, so no path can escape the page's files.
//
// As a library:  const s = await startStaticServer({ port: 0 }); s.url; await s.close();
// As a program:  node tools/static-server.mjs   (port 5173 or $PORT; when
//                that port is taken, a free one; the address is printed)
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname } from 'node:path';
import { pathToFileURL } from 'node:url';
import { pageFiles } from './page-files.mjs';

const TEXT = '; charset=utf-8';
export const CONTENT_TYPES = {
  '.html': 'text/html' + TEXT,
  '.js': 'text/javascript' + TEXT,
  '.mjs': 'text/javascript' + TEXT,
  '.css': 'text/css' + TEXT,
  '.json': 'application/json' + TEXT,
  '.svg': 'image/svg+xml' + TEXT,
  '.txt': 'text/plain' + TEXT,
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

export function contentTypeFor(filePath) {
  return CONTENT_TYPES[extname(filePath).toLowerCase()] || 'application/octet-stream';
}

/** The URL path of a request target, or null when it cannot be decoded. */
function requestPath(target) {
  try {
    const { pathname } = new URL(target, 'http://localhost');
    return decodeURIComponent(pathname);
  } catch {
    return null;
  }
}

/**
 * Decides what a URL path answers, given the page-file map:
 * { status: 200, file } or { status: 404 }.
 */
export function routeFor(path, files) {
  if (path === null) return { status: 404 };
  if (files.has(path)) return { status: 200, file: files.get(path) };
  const lastSegment = path.slice(path.lastIndexOf('/') + 1);
  if (!lastSegment.includes('.') && files.has('/index.html')) {
    return { status: 200, file: files.get('/index.html') };
  }
  return { status: 404 };
}

function answer(res, status, headers, body, headOnly) {
  res.writeHead(status, { 'Cache-Control': 'no-store', ...headers });
  res.end(headOnly ? undefined : body);
}

function notFound(res, headOnly, text = 'Not found') {
  answer(res, 404, { 'Content-Type': 'text/plain' + TEXT }, text + '\n', headOnly);
}

/**
 * Starts the server. `env` is handed to pageFiles (it reads LUMOREL_DATA_DIR there).
 * Resolves to { url, port, close } once listening; `url` ends with "/".
 */
export async function startStaticServer({ port = 0, host = '127.0.0.1', env = process.env } = {}) {
  // Files appear while developers work: the map is rebuilt whenever a lookup misses.
  let files = pageFiles({ env });
  const lookup = (path) => {
    let route = routeFor(path, files);
    if (route.status !== 200 || route.file === files.get('/index.html')) {
      files = pageFiles({ env });
      route = routeFor(path, files);
    }
    return route;
  };

  const server = createServer(async (req, res) => {
    const headOnly = req.method === 'HEAD';
    if (req.method !== 'GET' && !headOnly) {
      answer(res, 405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain' + TEXT }, 'Method not allowed\n');
      return;
    }
    const route = lookup(requestPath(req.url));
    if (route.status !== 200) return notFound(res, headOnly);
    let body;
    try {
      body = await readFile(route.file);
    } catch {
      files = pageFiles({ env });
      return notFound(res, headOnly);
    }
    answer(res, 200, { 'Content-Type': contentTypeFor(route.file), 'Content-Length': body.length }, body, headOnly);
  });
  // Keep-alive sockets would hold close() open after a browser has gone.
  server.keepAliveTimeout = 1000;

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const actual = server.address().port;
  let closing = null;
  return {
    url: `http://${host}:${actual}/`,
    port: actual,
    close() {
      closing ??= new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections?.();
      });
      return closing;
    },
  };
}

async function main() {
  const wanted = Number.parseInt(process.env.PORT ?? '', 10);
  const port = Number.isInteger(wanted) && wanted >= 0 && wanted < 65536 ? wanted : 5173;
  let server;
  try {
    server = await startStaticServer({ port });
  } catch (err) {
    if (err?.code !== 'EADDRINUSE') throw err;
    console.log(`Port ${port} is taken; using a free port instead.`);
    server = await startStaticServer({ port: 0 });
  }
  console.log(`Lumorel page served at ${server.url}`);
  console.log('Open it in a browser; press Ctrl+C to stop.');
  const stop = () => server.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (process.argv[1] && pathToFileURL(process.argv[1]).href === import.meta.url) {
  main().catch((err) => {
    console.error('static server failed:', err);
    process.exit(1);
  });
}
