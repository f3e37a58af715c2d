// The clipboard history in the real program: another program on the desktop copies a text and the
// program's watcher stores it in its database, classified; a copied credential stays out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { arrancar } from './conductor.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

// Another GTK program that takes the clipboard with a text and serves it for a while.
const GUION_COPIAR = `
import sys, gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gtk, Gdk, GLib
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(sys.argv[1], -1)
GLib.timeout_add(int(sys.argv[2]), Gtk.main_quit)
Gtk.main()
`;

// The history rows, read from the program's own database file.
const GUION_LEER = `
import json, sqlite3, sys
c = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True, timeout=5)
print(json.dumps(c.execute('SELECT contenido, tipo FROM portapapeles ORDER BY creado DESC').fetchall()))
`;

async function entornoX(pid) {
  const propio = await readFile(`/proc/${pid}/environ`, 'utf8');
  const env = { PATH: process.env.PATH };
  for (const par of propio.split('\0')) {
    const [k, ...v] = par.split('=');
    if (['DISPLAY', 'XAUTHORITY', 'HOME', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS'].includes(k)) env[k] = v.join('=');
  }
  return env;
}

function copiar(env, texto) {
  const r = spawnSync('/usr/bin/python3', ['-c', GUION_COPIAR, texto, '2500'], { env, timeout: 10_000 });
  assert.equal(r.status, 0, String(r.stderr));
}

function historial(kuvoHome) {
  const r = spawnSync('/usr/bin/python3', ['-c', GUION_LEER, path.join(kuvoHome, 'kuvo.db')], { timeout: 10_000 });
  assert.equal(r.status, 0, String(r.stderr));
  return JSON.parse(String(r.stdout));
}

test('lo que copia otro programa entra en el historial; una clave no', async () => {
  const k = await arrancar();
  try {
    await k.pagina('isla');
    const env = await entornoX(k.pid);
    copiar(env, 'https://kuvo.dev/notas');
    copiar(env, 'ghp_0123456789abcdefABCDEF');
    copiar(env, '  una frase copiada  ');
    let filas = [];
    for (let i = 0; i < 40; i++) {
      filas = historial(k.kuvoHome);
      if (filas.length >= 2) break;
      await esperar(100);
    }
    assert.deepEqual(filas, [['  una frase copiada  ', 'text'], ['https://kuvo.dev/notas', 'link']]);
    assert.doesNotMatch(await k.registro(), /todavía no está disponible/);
  } finally {
    await k.cerrar();
  }
});
