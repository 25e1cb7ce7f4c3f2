// Starts the binary for a benchmark with its input held open and the
// dashboard on a port the system picks; resolves to { server, port } once
// the banner names the port.
import { spawn } from 'node:child_process';

export async function startServer(bin, env = {}) {
  const server = spawn(bin, [], { env: { ...process.env, MIREVO_PORT: '0', ...env }, stdio: ['pipe', 'ignore', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    let err = '';
    server.stderr.on('data', (d) => {
      err += d;
      const m = err.match(/http:\/\/127\.0\.0\.1:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', (code) => reject(new Error(`server exited ${code}: ${err}`)));
  });
  return { server, port };
}
