// The clipboard history in the real program: another program on the desktop copies a text and the
// program's watcher stores it in its database, classified; a copied credential and a copy that a
// password manager marks stay out.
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

// A password manager's copy: the text is served with its hint target beside it. Through ctypes,
// since the introspected bindings cannot offer targets of their own.
const GUION_SECRETO = `
import ctypes, sys
gtk = ctypes.CDLL('libgtk-3.so.0')
gdk = ctypes.CDLL('libgdk-3.so.0')
glib = ctypes.CDLL('libglib-2.0.so.0')
gtk.gtk_init(None, None)
class Destino(ctypes.Structure):
    _fields_ = [('target', ctypes.c_char_p), ('flags', ctypes.c_uint), ('info', ctypes.c_uint)]
destinos = (Destino * 2)(Destino(b'UTF8_STRING', 0, 0), Destino(b'x-kde-passwordManagerHint', 0, 1))
texto = sys.argv[1].encode()
DAR = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p)
def dar(portapapeles, seleccion, info, datos):
    if info == 0: gtk.gtk_selection_data_set_text(ctypes.c_void_p(seleccion), texto, len(texto))
    else: gtk.gtk_selection_data_set(ctypes.c_void_p(seleccion), gdk.gdk_atom_intern(b'x-kde-passwordManagerHint', 0), 8, b'secret', 6)
dar_c = DAR(dar)
gdk.gdk_atom_intern.restype = ctypes.c_void_p
gtk.gtk_selection_data_set.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
gtk.gtk_clipboard_get.restype = ctypes.c_void_p
gtk.gtk_clipboard_get.argtypes = [ctypes.c_void_p]
gtk.gtk_clipboard_set_with_data.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, DAR, ctypes.c_void_p, ctypes.c_void_p]
portapapeles = gtk.gtk_clipboard_get(gdk.gdk_atom_intern(b'CLIPBOARD', 0))
if not gtk.gtk_clipboard_set_with_data(portapapeles, destinos, 2, dar_c, None, None): sys.exit(3)
QUITAR = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
quitar = QUITAR(lambda _: (gtk.gtk_main_quit(), 0)[1])
glib.g_timeout_add.argtypes = [ctypes.c_uint, QUITAR, ctypes.c_void_p]
glib.g_timeout_add(int(sys.argv[2]), quitar, None)
gtk.gtk_main()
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

test('lo que copia otro programa entra en el historial; una clave y una contraseña marcada no', async () => {
  const k = await arrancar();
  try {
    await k.pagina('isla');
    const env = await entornoX(k.pid);
    const secreto = spawnSync('/usr/bin/python3', ['-c', GUION_SECRETO, 'la frase que guarda el gestor', '2500'], { env, timeout: 10_000 });
    assert.equal(secreto.status, 0, String(secreto.stderr));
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
    assert.doesNotMatch(await k.registro(), /no tiene cuerpo|el programa no está en marcha/);
  } finally {
    await k.cerrar();
  }
});
