// "Salir" from the tray menu in the real program, as a panel's host chooses it: a watcher of the
// test's own takes the tray item's registration from the start, the menu item is clicked over
// D-Bus, and the program ends at once with exit code 0 and its last lines in registro.log. The time
// from the click to the exit is printed (a figure to watch, not a bound of this test).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { arrancarConModelo, hastaQue } from './live.mjs';

// A StatusNotifierWatcher that accepts every item, ready once it owns its name.
const VIGILANTE = `
import sys
from gi.repository import Gio, GLib
XML = '<node><interface name="org.kde.StatusNotifierWatcher"><method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method></interface></node>'
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.register_object('/StatusNotifierWatcher', Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0],
                    lambda c, e, r, i, n, p, llamada: llamada.return_value(None), None, None)
bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
              GLib.Variant('(su)', ('org.kde.StatusNotifierWatcher', 4)), GLib.VariantType('(u)'), 0, 2000, None)
open(sys.argv[1], 'w').close()
GLib.MainLoop().run()
`;

// The watcher starts before the program, and the program keeps its data where the test can read it
// after the private desktop is gone.
const ANTES = `
/usr/bin/python3 -c "$KUVO_E2E_VIGILANTE" "$XDG_RUNTIME_DIR/vigilante-listo" &
for _ in $(seq 200); do [ -e "$XDG_RUNTIME_DIR/vigilante-listo" ] && break; sleep 0.05; done
export KUVO_HOME="$KUVO_E2E_CASA"`;

describe('Salir desde el menú de la bandeja', () => {
  let m;
  let casa;
  let bus;

  before(async () => {
    casa = await mkdtemp(path.join(tmpdir(), 'kuvo-e2e-salir-'));
    m = await arrancarConModelo({ entorno: { KUVO_E2E_VIGILANTE: VIGILANTE, KUVO_E2E_CASA: casa }, antes: ANTES });
    const env = await readFile(`/proc/${m.kuvo.pid}/environ`, 'utf8');
    bus = env.split('\0').find((p) => p.startsWith('DBUS_SESSION_BUS_ADDRESS='))?.slice('DBUS_SESSION_BUS_ADDRESS='.length);
    assert.ok(bus, 'el programa no tiene bus de sesión');
  });

  after(async () => {
    await m?.cerrar();
    if (casa) await rm(casa, { recursive: true, force: true });
  });

  const gdbus = (...args) => spawnSync('gdbus', ['call', '--session', ...args], {
    env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: bus }, encoding: 'utf8', timeout: 5000,
  });

  const vivo = async (pid) => {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
    return stat !== '' && stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  };

  test('el programa termina enseguida, con código 0 y sus últimas líneas en el registro', async () => {
    const item = `org.kde.StatusNotifierItem-${m.kuvo.pid}-1`;
    let salir;
    await hastaQue(() => {
      const r = gdbus('--dest', item, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
      salir = r.stdout?.match(/<\((\d+), \{[^}]*'label': <'Salir'>/)?.[1];
      return salir !== undefined;
    }, 20_000);

    // The last thing the program does before the click: a tool call it logs.
    assert.equal((await m.herramienta('ver_agenda')).ok, true);
    await hastaQue(async () => (await m.kuvo.registro()).includes('herramienta: ver_agenda {}'));

    // The click goes through a gdbus process of its own; one call to the same item that only
    // answers shows what that road costs by itself on this machine.
    let t0 = process.hrtime.bigint();
    gdbus('--dest', item, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
    const referencia = Number(process.hrtime.bigint() - t0) / 1e6;

    t0 = process.hrtime.bigint();
    const clic = spawn('gdbus', ['call', '--session', '--dest', item, '--object-path', '/MenuBar', '--method',
      'com.canonical.dbusmenu.Event', salir, 'clicked', '<0>', '0'], { env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: bus }, stdio: 'ignore' });
    clic.on('error', () => {});
    const fin = Date.now() + 10_000;
    while ((await vivo(m.kuvo.pid)) && Date.now() < fin) await new Promise((r) => setTimeout(r, 2));
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    assert.equal(await vivo(m.kuvo.pid), false, '«Salir» no terminó el programa');
    console.log(`salir: ${ms.toFixed(0)} ms desde el clic hasta el fin del proceso, gdbus incluido (objetivo ≤ 300 ms); ` +
      `una llamada de gdbus sola: ${referencia.toFixed(0)} ms`);

    const { codigo } = await m.kuvo.fin;
    assert.equal(codigo, 0);
    const registro = await readFile(path.join(casa, 'registro.log'), 'utf8');
    assert.match(registro, /herramienta: ver_agenda \{\}\n/);
    assert.doesNotMatch(registro, /no terminaron a tiempo/);
  });
});
