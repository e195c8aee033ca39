// feed.mjs — a local update feed for the browser tests: an HTTPS server on 127.0.0.1 whose
// certificate comes from a test authority made here with the openssl tool, a minisign key pair
// made with the minisign tool, and a package whose program, when the updated host restarts into
// it, writes a marker file, signed per offered version as a release is ("minisign -S -m
// tallowick-<version>.tar.gz", whose trusted comment names that file). Nothing of it is kept
// after `stop`.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:https';
import { copyFileSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const run = (cmd, args, cwd) => execFileSync(cmd, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });

function makeCertificates(dir) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  run('openssl', ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '1',
    '-subj', '/CN=Tallowick Test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign'], dir);
  run('openssl', ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1'], dir);
  writeFileSync(join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
    '-CAcreateserial', '-out', 'server.pem', '-days', '1', '-extfile', 'ext.cnf'], dir);
}

// The package: the install folder's content, with `program` at its top.
function makePackage(dir, program) {
  const content = join(dir, 'content');
  mkdirSync(content);
  const script = join(content, program);
  writeFileSync(script, '#!/bin/sh\necho "new version started with: $*" > "$(dirname "$0")/restarted.txt"\n');
  chmodSync(script, 0o755);
  writeFileSync(join(content, '.tallowick-install'), '');
  // Some weight that does not compress, so the download takes several blocks.
  writeFileSync(join(content, 'data.bin'), randomBytes(400_000));
  run('tar', ['-czf', 'package.tar.gz', '-C', content, '.'], dir);
  run('minisign', ['-G', '-W', '-p', 'key.pub', '-s', 'key.sec'], dir);
}

// The signature, base64 as the feed carries it, of the package released as `version`.
function signRelease(dir, version) {
  const name = `tallowick-${version}.tar.gz`;
  copyFileSync(join(dir, 'package.tar.gz'), join(dir, name));
  run('minisign', ['-S', '-s', 'key.sec', '-m', name], dir);
  return readFileSync(join(dir, `${name}.minisig`)).toString('base64');
}

export async function startFeed({ program }) {
  const dir = mkdtempSync(join(tmpdir(), 'tallowick-feed-'));
  makeCertificates(dir);
  makePackage(dir, program);
  const pkg = readFileSync(join(dir, 'package.tar.gz'));
  const routes = new Map();
  const server = createServer(
    { key: readFileSync(join(dir, 'server.key')), cert: readFileSync(join(dir, 'server.pem')) },
    async (req, res) => {
      const route = routes.get(req.url);
      if (!route) {
        res.writeHead(404).end('not found');
        return;
      }
      res.writeHead(200, { 'Content-Length': route.body.length });
      // A slow route sends its body in ten pieces, 150 ms apart, so the download can be watched.
      const pieces = route.slow ? 10 : 1;
      const size = Math.ceil(route.body.length / pieces);
      for (let i = 0; i < pieces; i++) {
        res.write(route.body.subarray(i * size, (i + 1) * size));
        if (route.slow) await new Promise((r) => setTimeout(r, 150));
      }
      res.end();
    }
  );
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `https://127.0.0.1:${server.address().port}`;

  const feed = {
    // Offers `version` with the package as signed, or with one byte changed (same signature).
    offer(version, { tampered = false, slow = false } = {}) {
      const body = Buffer.from(pkg);
      if (tampered) body[Math.floor(body.length / 2)] ^= 0x20;
      routes.set('/package.tar.gz', { body, slow });
      routes.set('/latest.json', {
        body: Buffer.from(JSON.stringify({
          version,
          notes: `Release notes of ${version}`,
          platforms: {
            'linux-x86_64': { url: `${origin}/package.tar.gz`, signature: signRelease(dir, version) }
          }
        }))
      });
    },
    serveRaw(text) {
      routes.set('/latest.json', { body: Buffer.from(text) });
    },
    env(installDir) {
      return {
        TALLOWICK_TEST_UPDATE_FEED: `${origin}/latest.json`,
        TALLOWICK_TEST_UPDATE_CA: join(dir, 'ca.pem'),
        TALLOWICK_TEST_UPDATE_KEY: readFileSync(join(dir, 'key.pub')).toString('base64'),
        TALLOWICK_TEST_UPDATE_INSTALL_DIR: installDir
      };
    },
    async stop() {
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
      rmSync(dir, { recursive: true, force: true });
    }
  };
  return feed;
}
