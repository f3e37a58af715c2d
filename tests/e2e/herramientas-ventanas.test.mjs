// The window, screen and panel tools in the real program, called as the model calls them through the
// loopback live service: a small GTK window maximised, restored, minimised and closed by name, its
// controls read and one pressed by number, and a panel opened in the island.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { hasta } from './conductor.mjs';
import { arrancarConModelo, hastaQue } from './live.mjs';

const NOTA_HECHO = 'Ya está hecho. Confírmaselo en voz alta con UNA frase corta y natural, con tu tono («Listo, abierto»). No repitas lo que ya dijiste en este turno.';
const NOTA_FALLO = 'La acción FALLÓ y no se hizo. Díselo en una frase, con el motivo en palabras sencillas (sin códigos ni rutas), y no digas que está hecho.';

// A GTK window with two buttons that says what happens to it: its state, presses, and its end.
const GUION_VENTANA = `
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, Gdk
w = Gtk.Window(title=sys.argv[1])
w.set_default_size(300, 160)
caja = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
for nombre in ('Primero', 'Aceptar'):
    b = Gtk.Button(label=nombre)
    b.connect('clicked', lambda b: (print('pulsado ' + b.get_label(), flush=True), b.set_label(b.get_label() + ' hecho')))
    caja.add(b)
w.add(caja)
def estado(w, e):
    s = e.new_window_state
    print('min' if s & Gdk.WindowState.ICONIFIED else 'max' if s & Gdk.WindowState.MAXIMIZED else 'normal', flush=True)
w.connect('window-state-event', estado)
w.connect('notify::is-active', lambda w, p: w.is_active() and print('activa', flush=True))
w.connect('destroy', lambda w: (print('cerrada', flush=True), Gtk.main_quit()))
w.show_all()
w.present()
print('listo', flush=True)
Gtk.main()
`;

describe('las herramientas de ventanas, pantalla y paneles en el programa', () => {
  let m;
  let propio;

  before(async () => {
    m = await arrancarConModelo();
    const isla = await m.kuvo.pagina('isla');
    // The island's script has started (and listens for the panel event).
    await hasta(isla, 'typeof I === "object" && Number.isFinite(I.visto)', 10_000);
    const env = await readFile(`/proc/${m.kuvo.pid}/environ`, 'utf8');
    propio = Object.fromEntries(env.split('\0').filter(Boolean).map((p) => p.split(/=(.*)/s).slice(0, 2)));
  });

  after(async () => {
    await m?.cerrar();
  });

  // A typed turn of the user's: the same call made again in one turn is answered from memory.
  async function nuevoTurno() {
    const isla = await m.kuvo.pagina('isla');
    const turnos = m.live.marcos.filter((x) => x.clientContent?.turnComplete).length;
    assert.deepEqual(await isla.invocar('voz_escribir', { texto: 'otra vez' }), { ok: true, valor: null });
    await hastaQue(() => m.live.marcos.filter((x) => x.clientContent?.turnComplete).length > turnos);
  }

  // The test window in the program's desktop, with every line it printed.
  function ventanaDePrueba(titulo) {
    const env = { PATH: process.env.PATH, GTK_A11Y: 'atspi', NO_AT_BRIDGE: '0' };
    for (const k of ['DISPLAY', 'XAUTHORITY', 'HOME', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS', 'AT_SPI_BUS_ADDRESS']) if (propio[k]) env[k] = propio[k];
    const hijo = spawn('/usr/bin/python3', ['-c', GUION_VENTANA, titulo], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    const lineas = [];
    createInterface({ input: hijo.stdout }).on('line', (l) => lineas.push(l));
    return { hijo, lineas, tras: (n, l) => lineas.slice(n).includes(l) };
  }

  test('abrir_panel abre el panel en la isla; un panel que no existe falla', async () => {
    const isla = await m.kuvo.pagina('isla');
    assert.deepEqual(await m.herramienta('abrir_panel', { panel: 'notas' }), { ok: true, resultado: 'Panel abierto en la isla', nota: NOTA_HECHO });
    // While the model's turn is in progress the island holds the panel until the turn is over.
    await hasta(isla, 'I.panel === "notes" || I.panelPendiente?.panel === "notes"', 10_000);
    if (await isla.evaluar('I.panelPendiente !== null')) await isla.entregar('isla-actividad', { actividad: null });
    await hasta(isla, 'I.panel === "notes" && I.solo', 10_000);
    assert.deepEqual(await m.herramienta('abrir_panel', { panel: 'Notas' }),
      { ok: false, error: 'no hay un panel «Notas»', nota: NOTA_FALLO });
  });

  test('ventana maximiza, restaura y minimiza la de delante; cerrar_app la cierra por su nombre', async () => {
    const v = ventanaDePrueba('Kuvo ventana e2e');
    try {
      await hastaQue(() => v.lineas.includes('activa'));
      await nuevoTurno();
      let n = v.lineas.length;
      assert.deepEqual(await m.herramienta('ventana', { accion: 'maximizar' }), { ok: true, resultado: 'Ventana maximizada', nota: NOTA_HECHO });
      await hastaQue(() => v.tras(n, 'max'));
      // The second time it goes back to its normal size, with the same answer.
      await nuevoTurno();
      n = v.lineas.length;
      assert.deepEqual(await m.herramienta('ventana', { accion: 'maximizar' }), { ok: true, resultado: 'Ventana maximizada', nota: NOTA_HECHO });
      await hastaQue(() => v.tras(n, 'normal'));

      assert.deepEqual(await m.herramienta('ventana', { accion: 'girar' }),
        { ok: false, error: 'no sé hacer «girar» con la ventana', nota: NOTA_FALLO });

      n = v.lineas.length;
      assert.deepEqual(await m.herramienta('ventana', { accion: 'minimizar' }), { ok: true, resultado: 'Ventana minimizada', nota: NOTA_HECHO });
      await hastaQue(() => v.tras(n, 'min'));

      // Minimised windows are still the app's windows.
      assert.deepEqual(await m.herramienta('cerrar_app', { nombre: 'ventana E2E' }), { ok: true, resultado: 'Cerré Kuvo ventana e2e', nota: NOTA_HECHO });
      await hastaQue(() => v.lineas.includes('cerrada'));
      await nuevoTurno();
      const otra = await m.herramienta('cerrar_app', { nombre: 'ventana E2E' });
      assert.equal(otra.error, 'no hay ninguna ventana abierta de «ventana E2E»');
      // The program never closes its own windows.
      assert.equal((await m.herramienta('cerrar_app', { nombre: 'kuvo' })).ok, false);
      assert.match(await m.kuvo.registro(), /herramienta cerrar_app: no hay ninguna ventana abierta de «kuvo»/);
    } finally {
      v.hijo.kill();
    }
  });

  test('leer_pantalla numera los controles y pulsar pulsa el elegido por su número', async () => {
    const v = ventanaDePrueba('Kuvo botones e2e');
    try {
      await hastaQue(() => v.lineas.includes('activa'));
      // The window joins the accessibility bus a moment after it shows.
      let lectura;
      await hastaQue(async () => {
        lectura = await m.herramienta('leer_pantalla', {});
        return lectura.ok && lectura.resultado.includes('«Aceptar»');
      }, 20_000);
      assert.ok(lectura.resultado.startsWith('Ventana «Kuvo botones e2e»\n'), lectura.resultado);
      const numero = Number(lectura.resultado.match(/^\[(\d+)\] botón «Aceptar»$/m)?.[1]);
      assert.ok(numero > 0, lectura.resultado);

      const r = await m.herramienta('pulsar', { numero }, 20_000);
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.ok(r.resultado.startsWith('Pulsé botón «Aceptar»'), r.resultado);
      await hastaQue(() => v.lineas.includes('pulsado Aceptar'));
      assert.ok(!v.lineas.includes('pulsado Primero'));

      // Its window gone, the same number presses nothing.
      v.hijo.kill();
      await new Promise((res) => v.hijo.once('exit', res));
      await nuevoTurno();
      const tarde = await m.herramienta('pulsar', { numero });
      assert.equal(tarde.error, 'esa ventana ya no está: vuelve a leer la pantalla');
    } finally {
      v.hijo.kill();
    }
  });
});
