// server.mjs: starts the real TrovefoldServer on a free loopback port with a fresh data folder.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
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
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  let output = '';
  let child = null;

  const launch = async () => {
    child = spawn(binary, ['--port', String(port), '--data-dir', dataDir, '--no-browser'], {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share') },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stdout.on('data', (data) => { output += data; });
    child.stderr.on('data', (data) => { output += data; });
    const deadline = Date.now() + (options.startTimeoutMs || 20000);
    for (;;) {
      if (child.exitCode !== null) throw new Error(`server ended with ${child.exitCode}: ${output}`);
      try {
        const response = await fetch(`${base}/api/bootstrap`);
        if (response.ok) break;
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
  await launch();
  return { base, root, dataDir, stop, halt, resume: launch, output: () => output };
}
