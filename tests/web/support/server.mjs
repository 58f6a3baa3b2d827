// server.mjs: starts the real TrovefoldServer on a free loopback port with a fresh data folder.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

/// A port on 127.0.0.1 that nothing listens on at the moment.
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

/// Starts the server binary; resolves once GET /api/bootstrap answers. Call stop() when done.
/// `options.beforeStart(dataDir)` may fill the fresh data folder first (a generated inventory), and
/// `options.startTimeoutMs` (20 s by default) gives a big one longer to load. halt() ends the process
/// as the tray's Stop does and keeps its data; resume() starts it again on the same port (with a new
/// token, as after a Stop and Start).
export async function startServer(binary, options = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'trovefold-page-'));
  const home = path.join(root, 'home');
  const dataDir = path.join(root, 'data');
  mkdirSync(home);
  if (options.beforeStart) await options.beforeStart(dataDir);
  let port = await freePort();
  let output = '';
  let child = null;

  // Answers once this server answers on `port`: true, or false when the port turned out to be taken (a port that
  // was free a moment ago may have gone to a server of a test running beside this one; this one then ends
  // without listening, and the answers on that port are the other one's, for its own data folder).
  const launch = async () => {
    child = spawn(binary, ['--port', String(port), '--data-dir', dataDir, '--no-browser'], {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share') },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stdout.on('data', (data) => { output += data; });
    child.stderr.on('data', (data) => { output += data; });
    const deadline = Date.now() + (options.startTimeoutMs || 20000);
    for (;;) {
      if (child.exitCode !== null) {
        if (child.exitCode === 0 && startupLog().includes('address already in use')) return false;
        throw new Error(`server ended with ${child.exitCode}: ${output}${startupLog()}`);
      }
      try {
        const response = await fetch(`http://127.0.0.1:${port}/api/bootstrap`);
        if (response.ok) {
          if ((await response.json()).dataDirectory === dataDir) return true;
          await halt();
          return false;
        }
      } catch {
        // Not listening yet.
      }
      if (Date.now() > deadline) {
        child.kill('SIGKILL');
        throw new Error(`server did not answer in time: ${output}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  const startupLog = () => {
    try {
      return readFileSync(path.join(dataDir, 'logs', 'startup.log'), 'utf8').toLowerCase();
    } catch {
      return '';
    }
  };
  const halt = async () => {
    if (child && child.exitCode === null) {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 8000);
      await ended;
      clearTimeout(timer);
    }
  };
  const stop = async () => {
    await halt();
    rmSync(root, { recursive: true, force: true });
  };
  // A few fresh ports at most: a taken one is a rare coincidence of two tests, not something to wait out.
  for (let attempt = 1; !(await launch()); attempt += 1) {
    if (attempt === 5) throw new Error(`no free port for the server after ${attempt} tries: ${output}`);
    port = await freePort();
  }
  const resume = async () => {
    if (!(await launch())) throw new Error(`port ${port} was taken while the server was stopped`);
  };
  return { base: `http://127.0.0.1:${port}`, root, dataDir, stop, halt, resume, output: () => output };
}
