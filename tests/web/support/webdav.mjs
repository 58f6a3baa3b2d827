// webdav.mjs: a real WebDAV server for the browser tests (Apache httpd with mod_dav and Basic
// authentication, configured as the server tests configure it) and the fault proxy in front of it.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { freePort } from './server.mjs';
import { pageTest } from './session.mjs';

const APACHE = '/usr/sbin/apache2';
const MODULES = '/usr/lib/apache2/modules';
const FAULT_PROXY = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../support/fault_proxy.py');

/// Whether Apache (and htpasswd) can be started here.
export const apacheAvailable = existsSync(APACHE) && spawnSync('htpasswd', ['-h']).error === undefined;

/// A browser test that needs Apache; without it there is no WebDAV server to talk to, and the test is
/// reported as skipped.
export const davTest = apacheAvailable ? pageTest : (name) => test(name, { skip: 'apache2 is not installed' }, () => {});

function accepts(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Whether the HTTP server on `port` answers `identity.path` with `identity.text`.
async function answersAs(port, identity) {
  try {
    const response = await fetch(`http://127.0.0.1:${port}${identity.path}`, { signal: AbortSignal.timeout(5000) });
    return response.ok && (await response.text()) === identity.text;
  } catch {
    return false;
  }
}

// Starts `argv(port)` in its own process group (Apache forks workers) on a port that was free a moment ago, and
// waits until that port answers as `identity` says this server does. A listener of a test running beside this one
// may take the port first: this one then ends while the other answers there, and it starts again on a fresh port
// (at most 5 times). Resolves {port, stop()}.
async function startListening(argv, logFile, identity) {
  for (let attempt = 1; ; attempt += 1) {
    const port = await freePort();
    const command = argv(port);
    const child = spawn(command[0], command.slice(1), { detached: true, stdio: 'ignore' });
    const kill = () => {
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
    };
    const deadline = Date.now() + 30000;
    let taken = false;
    for (;;) {
      const listening = await accepts(port);
      if (listening && await answersAs(port, identity)) break;
      if (child.exitCode !== null || Date.now() > deadline) {
        kill();
        taken = listening && child.exitCode !== null;
        if (taken && attempt < 5) break;
        throw new Error(`${path.basename(command[0])} did not start: ${existsSync(logFile) ? readFileSync(logFile, 'utf8') : ''}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    if (taken) continue;
    const stop = async () => {
      try { process.kill(-child.pid, 'SIGTERM'); } catch { return; }
      const ended = Date.now() + 5000;
      while (child.exitCode === null && child.signalCode === null && Date.now() < ended) await new Promise((resolve) => setTimeout(resolve, 50));
      kill();
    };
    return { port, stop };
  }
}

/// Starts Apache serving a fresh folder at "/dav/" for one user ("alice" unless `user` is given);
/// resolves {url, user, password, folder, stop()}.
export async function startApache({ user = 'alice' } = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'trovefold-dav-'));
  const run = path.join(root, 'run');
  const folder = path.join(root, 'dav');
  mkdirSync(run);
  mkdirSync(folder);
  const password = 's3cret-pass';
  const htpasswd = spawnSync('htpasswd', ['-cbB', path.join(root, 'htpasswd'), user, password]);
  if (htpasswd.status !== 0) throw new Error(`htpasswd failed: ${htpasswd.stderr}`);
  const asRoot = process.getuid && process.getuid() === 0;
  if (asRoot) {
    // Apache refuses to serve as root and switches to "nobody": let it reach this test's files only.
    for (const entry of [root, run, folder]) chmodSync(entry, 0o777);
    chmodSync(path.join(root, 'htpasswd'), 0o444);
  }
  // A file only this Apache serves, outside the DAV folder: the answer that tells it from another test's listener.
  const identity = { path: '/trovefold-probe/id', text: `${path.basename(root)}-${process.pid}` };
  mkdirSync(path.join(root, 'probe'));
  writeFileSync(path.join(root, 'probe', 'id'), identity.text);
  if (asRoot) chmodSync(path.join(root, 'probe'), 0o755);
  const log = path.join(root, 'error.log');
  const config = (port) => {
    const lines = [
      ...['mpm_event', 'authn_core', 'authn_file', 'authz_core', 'authz_user', 'auth_basic', 'alias', 'dav', 'dav_fs']
        .map((name) => `LoadModule ${name}_module ${MODULES}/mod_${name}.so`),
      `ServerRoot "${root}"`, 'ServerName 127.0.0.1', `Listen 127.0.0.1:${port}`, `PidFile "${run}/httpd.pid"`,
      `DefaultRuntimeDir "${run}"`, `Mutex file:${run} default`, `ErrorLog "${log}"`, 'LogLevel warn',
      ...(asRoot ? ['User nobody', 'Group nogroup'] : []),
      'StartServers 1', 'ServerLimit 2', 'ThreadsPerChild 32', 'MaxRequestWorkers 64', 'KeepAliveTimeout 30',
      `DocumentRoot "${folder}"`, `DAVLockDB "${run}/davlock"`, `Alias /dav "${folder}"`,
      `Alias /trovefold-probe "${root}/probe"`, `<Directory "${root}/probe">`, '  Require all granted', '</Directory>',
      `<Directory "${folder}">`, '  Dav On', '  AuthType Basic', '  AuthName "Trovefold test"',
      `  AuthUserFile "${root}/htpasswd"`, '  Require valid-user', '</Directory>',
    ];
    writeFileSync(path.join(root, 'httpd.conf'), `${lines.join('\n')}\n`);
    return [APACHE, '-f', path.join(root, 'httpd.conf'), '-DFOREGROUND'];
  };
  const { port, stop: stopApache } = await startListening(config, log, identity);
  return {
    url: `http://127.0.0.1:${port}/dav/`,
    user,
    password,
    folder,
    identity,
    stop: async () => {
      await stopApache();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/// Starts the fault proxy in front of a WebDAV server; resolves {url, setRules(rules), stop()}. Rules are
/// those of tests/support/fault_proxy.py, e.g. [{"method": "PUT", "action": "delay", "delay": 2, "times": 50}].
export async function startFaultProxy(upstream) {
  const target = new URL(upstream.url);
  const root = mkdtempSync(path.join(tmpdir(), 'trovefold-proxy-'));
  const rules = path.join(root, 'rules.json');
  writeFileSync(rules, '[]');
  // The proxy passes the upstream's own answer on: it tells this proxy from another test's.
  const { port, stop: stopProxy } = await startListening(
    (port) => ['python3', FAULT_PROXY, String(port), target.hostname, target.port, rules, path.join(root, 'requests.log')], rules,
    upstream.identity);
  return {
    url: `http://127.0.0.1:${port}${target.pathname}`,
    setRules(list) {
      // Written whole and renamed, so the proxy never reads half a rule list.
      writeFileSync(`${rules}.tmp`, JSON.stringify(list));
      renameSync(`${rules}.tmp`, rules);
    },
    stop: async () => {
      await stopProxy();
      rmSync(root, { recursive: true, force: true });
    },
  };
}
