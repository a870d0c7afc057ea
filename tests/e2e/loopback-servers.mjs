// Real servers on loopback for the desktop tests of downloads: a certificate
// authority of the test's own with a certificate for 127.0.0.1 (made with
// openssl when the test runs), and Debian's nginx serving a folder over HTTPS
// with that certificate, rate-limited per connection, on a free port; and the
// deployment file that points corvane-loopback at them.
import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createReadStream, mkdirSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

/** A new authority in `folder` and a server certificate for 127.0.0.1 and localhost signed by it. */
export async function testAuthority(folder) {
  mkdirSync(folder, { recursive: true });
  const at = (name) => join(folder, name);
  writeFileSync(at('server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' +
    'keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n');
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  await run('openssl', ['req', '-x509', ...ec, '-keyout', at('ca.key'), '-out', at('ca.pem'), '-days', '2', '-subj', '/CN=Corvane test authority']);
  await run('openssl', ['req', ...ec, '-keyout', at('server.key'), '-out', at('server.csr'), '-subj', '/CN=127.0.0.1']);
  await run('openssl', ['x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-CAcreateserial',
    '-out', at('server.pem'), '-days', '2', '-extfile', at('server.ext')]);
  return { ca: at('ca.pem'), certificate: at('server.pem'), key: at('server.key') };
}

const freePort = () =>
  new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });

const accepts = (port) =>
  new Promise((answer) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); answer(true); });
    socket.once('error', () => answer(false));
  });

/**
 * nginx serving `root` over HTTPS under /files/ (each connection limited to
 * `rate`, nginx's limit_rate form such as "1m"), with real Range/206 answers;
 * each answered request is a line of access.log in `folder`: the Range asked
 * for ("-" for none), the status, the body bytes sent and the path.
 * Answers { url(path), stop() } once it accepts connections.
 */
export async function startNginx({ authority, root, folder, rate }) {
  mkdirSync(folder, { recursive: true });
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((t) => `  ${t}_temp_path ${join(folder, t)};\n`).join('');
    writeFileSync(join(folder, 'nginx.conf'),
      `daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log ${join(folder, 'error.log')};\npid ${join(folder, 'nginx.pid')};\n` +
      `events { worker_connections 512; }\nhttp {\n  log_format ranges '$http_range $status $body_bytes_sent $uri';\n  access_log ${join(folder, 'access.log')} ranges;\n  default_type application/octet-stream;\n  sendfile on;\n${temp}` +
      `  server {\n    listen 127.0.0.1:${port} ssl;\n    ssl_certificate ${authority.certificate};\n    ssl_certificate_key ${authority.key};\n` +
      `    keepalive_timeout 90s;\n    location /files/ { alias ${root}/; limit_rate ${rate}; }\n  }\n}\n`);
    const child = spawn('nginx', ['-p', folder, '-c', join(folder, 'nginx.conf'), '-e', join(folder, 'early.log')], { stdio: 'ignore' });
    let exited = false;
    child.once('exit', () => { exited = true; });
    const deadline = Date.now() + 20_000;
    while (!exited && Date.now() < deadline) {
      if (await accepts(port)) {
        return {
          url: (path) => `https://127.0.0.1:${port}${path}`,
          stop: () => new Promise((done) => { if (exited) return done(); child.once('exit', done); child.kill('SIGTERM'); }),
        };
      }
      await new Promise((r) => setTimeout(r, 20));
    }
    child.kill('SIGKILL');
  }
  throw new Error(`nginx did not start; see ${folder}`);
}

/** The SHA-256 (lower-case hex) and the size of a file. */
export async function fileDigest(path) {
  const hash = createHash('sha256');
  for await (const bytes of createReadStream(path)) hash.update(bytes);
  return { sha256: hash.digest('hex'), size: statSync(path).size };
}

/** Writes corvane-loopback's deployment file (staged, then renamed into place) and answers its path. */
export function writeDeployment(path, deployment) {
  writeFileSync(`${path}.staging`, JSON.stringify(deployment, null, 2));
  renameSync(`${path}.staging`, path);
  return path;
}
