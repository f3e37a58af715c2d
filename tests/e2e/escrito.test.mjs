// Typed text in the real program, through the island's typing command and the loopback live
// service: a closing rule with a one-letter name closes nothing, and blank text never reaches the
// model.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { arrancarConModelo, hastaQue } from './live.mjs';

// A GTK window that says when it is up and when it is closed.
const GUION_VENTANA = `
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
w = Gtk.Window(title=sys.argv[1])
w.set_default_size(240, 120)
w.connect('destroy', lambda w: (print('cerrada', flush=True), Gtk.main_quit()))
w.show_all()
print('lista', flush=True)
Gtk.main()
`;

describe('el texto escrito en el programa', () => {
  let m;
  let isla;
  let propio;

  before(async () => {
    m = await arrancarConModelo();
    isla = await m.kuvo.pagina('isla');
    const env = await readFile(`/proc/${m.kuvo.pid}/environ`, 'utf8');
    propio = Object.fromEntries(env.split('\0').filter(Boolean).map((p) => p.split(/=(.*)/s).slice(0, 2)));
  });

  after(async () => {
    await m?.cerrar();
  });

  const turnos = () => m.live.marcos.filter((x) => x.clientContent?.turnComplete);

  function ventana(titulo) {
    const env = { PATH: process.env.PATH };
    for (const k of ['DISPLAY', 'XAUTHORITY', 'HOME', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS']) if (propio[k]) env[k] = propio[k];
    const hijo = spawn('/usr/bin/python3', ['-c', GUION_VENTANA, titulo], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    const lineas = [];
    createInterface({ input: hijo.stdout }).on('line', (l) => lineas.push(l));
    return { hijo, lineas };
  }

  test('«cierra e» no cierra ninguna ventana y el texto va al modelo', async () => {
    const editor = ventana('Kuvo editor de prueba');
    const hoja = ventana('Kuvo hoja de prueba');
    try {
      await hastaQue(() => editor.lineas.includes('lista') && hoja.lineas.includes('lista'));
      // Both titles hold an "e": the rule's tool refuses so short a name.
      const antes = turnos().length;
      assert.deepEqual(await isla.invocar('voz_escribir', { texto: 'cierra e' }), { ok: true, valor: null });
      await hastaQue(() => turnos().length > antes);
      assert.match(turnos().at(-1).clientContent.turns[0].parts[0].text, /\n\ncierra e$/);
      assert.match(await m.kuvo.registro(), /herramienta cerrar_app: no sé qué cerrar/);

      // A name long enough closes its one window; the closing of the other, had it been asked
      // first, would have come before this one.
      assert.deepEqual(await isla.invocar('voz_escribir', { texto: 'cierra hoja' }), { ok: true, valor: null });
      await hastaQue(() => hoja.lineas.includes('cerrada'));
      assert.ok(!editor.lineas.includes('cerrada'), 'la ventana del editor se cerró');
    } finally {
      editor.hijo.kill();
      hoja.hijo.kill();
    }
  });

  test('un texto en blanco no llega al modelo; el texto va recortado', async () => {
    const antes = turnos().length;
    for (const texto of ['', '   ', ' \n\t ']) {
      assert.deepEqual(await isla.invocar('voz_escribir', { texto }), { ok: true, valor: null });
    }
    assert.deepEqual(await isla.invocar('voz_escribir', { texto: '  ¿qué hora es?\n' }), { ok: true, valor: null });
    await hastaQue(() => turnos().length > antes);
    assert.equal(turnos().length, antes + 1);
    assert.match(turnos().at(-1).clientContent.turns[0].parts[0].text, /\n\n¿qué hora es\?$/);
  });
});
