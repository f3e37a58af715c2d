// python3-dbusmock services beside the real program, under Debian's own python3: a template or a
// bare mock object on the private system bus (scripts/con-bus-de-sistema) or on a session bus.
import { spawn, spawnSync } from 'node:child_process';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts dbusmock with `argumentos` (['--template', 'bluez5'], or a name, a path and an interface)
// and waits until `nombre` is owned on the bus; `env` names the session bus of another process.
export async function simulacro(argumentos, nombre, { bus = 'system', env = process.env } = {}) {
  const p = spawn('/usr/bin/python3', ['-m', 'dbusmock', `--${bus}`, ...argumentos], { env, stdio: 'ignore' });
  // A loaded machine can take a few seconds to start Python.
  for (const fin = Date.now() + 10_000; Date.now() < fin;) {
    const r = spawnSync('gdbus', ['call', `--${bus}`, '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', nombre], { env, encoding: 'utf8', timeout: 5000 });
    if (r.stdout?.includes('true')) return p;
    if (p.exitCode !== null) break;
    await esperar(25);
  }
  p.kill('SIGTERM');
  throw new Error(`${nombre} no apareció`);
}

// Ends a service and waits until it is gone, so that the next test file starts on a clean bus.
export function parar(p) {
  return new Promise((r) => {
    if (!p || p.exitCode !== null || p.signalCode !== null) return r();
    const plazo = setTimeout(r, 5000);
    p.once('exit', () => { clearTimeout(plazo); r(); });
    p.kill('SIGTERM');
  });
}
