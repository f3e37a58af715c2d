// The notes, clipboard and apps panels in the real program, in WebKitGTK on the private desktop: the
// notes panel opened with the wheel over a data folder whose notes exist (the real notes commands),
// the clipboard panel with Win+V over seeded rows and picture files (the real clipboard commands,
// one entry pasted into another window) and the apps panel with Win+A through XTest over desktop
// entries of the test's own (one of them, started from the launcher, writes a marker file) and a
// home folder whose files the index finds, keys typed through XTest, and a capture of each state in
// build/capturas/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { RAIZ, VIGIA_ERRORES, arrancar, entornoX, hasta, x11 } from './conductor.mjs';
import { ESCAPE, atajo, islaConPaneles, ruedaSobreLaIsla } from './paneles.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const ABAJO_MAYUS = [['tecla', 0xffe1, 1], ['tecla', 0xff54, 1], ['tecla', 0xff54, 0], ['tecla', 0xffe1, 0], ['pausa', 60]];
const teclas = (texto) => [...texto].flatMap((c) => [['tecla', c.codePointAt(0), 1], ['tecla', c.codePointAt(0), 0]]);

const LLAMADA = '[0:01] Tú: Hola, ¿me oyes bien?\n\n[0:04] Ana: Sí, perfectamente.\n\n[0:09] Luis: Empezamos con el presupuesto del viaje.';

// Notes and clipboard rows written straight into the program's database (WAL: the running program
// sees them at its next read), and the clipboard's picture files beside it.
const SEMILLA = `
import datetime, json, os, sqlite3, struct, sys, zlib
casa, datos = sys.argv[1], json.loads(sys.argv[2])
ahora = datetime.datetime.now().astimezone()
hora = lambda minutos: (ahora - datetime.timedelta(minutes=minutos)).isoformat(timespec='seconds')
c = sqlite3.connect(os.path.join(casa, 'kuvo.db'), timeout=10)
for n in datos['notas']:
    c.execute('INSERT INTO notas(creada, origen, estado, duracion, titulo, resumen, texto) VALUES (?,?,?,?,?,?,?)',
              (hora(n[0]), *n[1:]))
for e in datos['portapapeles']:
    c.execute('INSERT INTO portapapeles(contenido, tipo, fijado, ancho, alto, creado) VALUES (?,?,?,?,?,?)', (e[1], e[2], e[3], e[4], e[5], hora(e[0])))
c.commit()
def png(ancho, alto):
    filas = b''.join(b'\\x00' + bytes([90, 174, 247, 255]) * ancho for _ in range(alto))
    trozo = lambda tipo, d: struct.pack('>I', len(d)) + tipo + d + struct.pack('>I', zlib.crc32(tipo + d))
    return b'\\x89PNG\\r\\n\\x1a\\n' + trozo(b'IHDR', struct.pack('>IIBBBBB', ancho, alto, 8, 6, 0, 0, 0)) + trozo(b'IDAT', zlib.compress(filas)) + trozo(b'IEND', b'')
carpeta = os.path.join(casa, 'portapapeles')
os.makedirs(carpeta, mode=0o700, exist_ok=True)
for e in datos['portapapeles']:
    if e[2] == 'image':
        with open(os.path.join(carpeta, e[1] + '.png'), 'wb') as f: f.write(png(e[4], e[5]))
        # The thumbnail the watcher writes beside it, a JPEG.
        import gi
        gi.require_version('GdkPixbuf', '2.0')
        from gi.repository import GdkPixbuf
        foto = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, e[4], e[5])
        foto.fill(0x5aaef7ff)
        foto.savev(os.path.join(carpeta, e[1] + '.jpg'), 'jpeg', [], [])
`;

const NOTAS = [
  [3, 'voz', 'lista', 48.2, 'Ideas para el viaje', 'Un viaje corto a la costa en mayo.', 'Llevar mapas, reservar el tren y mirar el tiempo del viaje.'],
  [30, 'llamada', 'lista', 754, 'Presupuesto con Ana y Luis', 'Repasan el presupuesto del viaje.', LLAMADA],
  [60 * 26, 'kuvo', 'lista', 0, 'Comprar pan', '', 'Pan integral y leche.'],
];
// [minutes ago, content, kind, pinned, width, height]
const PORTAPAPELES = [
  [2, 'https://ejemplo.es/entradas', 'link', 0, 0, 0],
  [5, 'Reunión del jueves a las 10:30 en la sala grande', 'text', 1, 0, 0],
  [9, 'img-00112233445566ff', 'image', 0, 320, 180],
  [40, 'const total = precios.reduce((a, b) => a + b, 0);', 'code', 0, 0, 0],
  [60 * 25, 'Dirección: calle Mayor 12, 3.º B', 'text', 0, 0, 0],
];

// Desktop entries of the test's own, first in XDG_DATA_DIRS: an app whose command writes a marker
// file, a game, and one the menus must not show.
function lanzadorDePrueba() {
  const carpeta = mkdtempSync(path.join(os.tmpdir(), 'kuvo-lanzador-'));
  const marca = path.join(carpeta, 'marca');
  const orden = path.join(carpeta, 'marcar.sh');
  writeFileSync(orden, `#!/bin/sh\necho abierta > '${marca}'\n`);
  chmodSync(orden, 0o755);
  const apps = path.join(carpeta, 'datos', 'applications');
  mkdirSync(apps, { recursive: true });
  const entrada = (nombre, extra) => `[Desktop Entry]\nType=Application\nName=${nombre}\n${extra}\n`;
  writeFileSync(path.join(apps, 'kuvo-marcador.desktop'),
    entrada('Marcador de Kuvo', `Exec=${orden}\nIcon=${path.join(RAIZ, 'ui/kuvo/icono.png')}`));
  writeFileSync(path.join(apps, 'kuvo-carreras.desktop'), entrada('Kuvo Carreras', 'Exec=/bin/true\nCategories=Game;'));
  writeFileSync(path.join(apps, 'kuvo-oculta.desktop'), entrada('Kuvo Oculta', 'Exec=/bin/true\nNoDisplay=true'));
  return { carpeta, marca, datos: path.join(carpeta, 'datos') };
}
const LANZADOR = lanzadorDePrueba();
const INFORME = 'Documentos/trabajo/clientes/2026/marzo/semana-2/borradores/revisados/informe-final.pdf';

// The program's home folder, read from its environment as soon as it is started: the files written
// there now are in the first file index, which is built only after the island shows.
async function sembrarCasa(kuvo) {
  const propio = await readFile(`/proc/${kuvo.pid}/environ`, 'utf8');
  const casa = propio.split('\0').find((p) => p.startsWith('HOME='))?.slice(5);
  if (!casa) throw new Error('sin HOME en el entorno del programa');
  mkdirSync(path.dirname(path.join(casa, INFORME)), { recursive: true });
  writeFileSync(path.join(casa, INFORME), '%PDF-1.4\n');
  mkdirSync(path.join(casa, 'Informes'), { recursive: true });
  return casa;
}

// A small GTK window that takes the keyboard focus, puts a text on the clipboard and writes what
// is typed or pasted into it to a file.
const GUION_DESTINO = `
import os, sys, gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gtk, Gdk, GLib
salida = sys.argv[1]
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(sys.argv[2], -1)
v = Gtk.Window(title='Destino')
v.set_default_size(420, 160)
t = Gtk.TextView()
v.add(t)
b = t.get_buffer()
def escribir(*_):
    with open(salida, 'w', encoding='utf-8') as f: f.write(b.get_text(b.get_start_iter(), b.get_end_iter(), True))
b.connect('changed', escribir)
v.connect('destroy', Gtk.main_quit)
# The file appears once the window manager has given the window the focus: the window before.
def activa(*_):
    if v.is_active() and t.has_focus() and not os.path.exists(salida):
        escribir()
v.connect('notify::is-active', activa)
t.connect('notify::has-focus', activa)
v.show_all()
v.present()
t.grab_focus()
GLib.timeout_add(600000, Gtk.main_quit)
Gtk.main()
`;

// The clipboard's text as another program reads it.
const GUION_PORTAPAPELES = `
import sys, gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gtk, Gdk
sys.stdout.write(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '')
`;

async function hastaQue(condicion, ms) {
  const fin = Date.now() + ms;
  for (;;) {
    try {
      if (condicion()) return;
    } catch {}
    if (Date.now() > fin) throw new Error('no se cumplió a tiempo');
    await esperar(100);
  }
}

describe('las listas de la isla de verdad: notas, portapapeles y apps', () => {
  let kuvo;
  let isla;
  let izq;
  let casa;

  before(async () => {
    // Outside test mode: only then does the island take the keyboard focus that XTest keys need.
    const datos = process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share';
    kuvo = await arrancar({ entorno: { KUVO_PRUEBA: null, XDG_DATA_DIRS: `${LANZADOR.datos}:${datos}` } });
    casa = await sembrarCasa(kuvo);
    ({ isla, izq } = await islaConPaneles(kuvo, 'apps'));
    // Debian's own python3: the thumbnails are written through GdkPixbuf.
    const r = spawnSync('/usr/bin/python3', ['-c', SEMILLA, kuvo.kuvoHome, JSON.stringify({ notas: NOTAS, portapapeles: PORTAPAPELES })], { timeout: 20_000 });
    if (r.status !== 0) throw new Error(`no se pudo sembrar la base de datos: ${r.stderr}`);
    await isla.evaluar(VIGIA_ERRORES);
  });

  after(async () => {
    await kuvo?.cerrar();
    rmSync(LANZADOR.carpeta, { recursive: true, force: true });
  });

  test('notas con la rueda: las notas sembradas, la llamada con sus voces, una búsqueda con su extracto', async () => {
    await isla.evaluar('localStorage.setItem("isla.pestana", "notes"), true');
    await ruedaSobreLaIsla(kuvo, izq);
    await hasta(isla, 'I.panel === "notes" && $$(".cb-row").length === 3');
    assert.deepEqual(await isla.evaluar('$$(".cb-row .cb-title").map((e) => e.textContent)'),
      ['Ideas para el viaje', 'Presupuesto con Ana y Luis', 'Comprar pan']);
    assert.deepEqual(await isla.evaluar('$$(".cb-row .cb-ago").map((e) => e.textContent).slice(0, 2)'), ['48 s', '12:34']);
    await esperar(700);
    await isla.capturar('notas-webkit-lista');

    await x11(kuvo, [['tecla', 0xff54, 1], ['tecla', 0xff54, 0]]);
    await hasta(isla, '$$(".nt-turno").length === 3');
    assert.deepEqual(await isla.evaluar('$$(".nt-turno").map((t) => [t.querySelector("b").textContent, getComputedStyle(t.querySelector("b")).color])'),
      [['Tú', 'rgb(169, 140, 255)'], ['Ana', 'rgb(90, 174, 247)'], ['Luis', 'rgb(69, 217, 138)']]);
    await esperar(300);
    await isla.capturar('notas-webkit-llamada');

    await x11(kuvo, [...teclas('viaje'), ['pausa', 400]]);
    await hasta(isla, '$$(".cb-row").length === 2 && $$(".nt-fragmento mark").length > 0');
    assert.equal(await isla.evaluar('$$(".cb-head").length'), 0);
    await esperar(300);
    await isla.capturar('notas-webkit-busqueda');
    await x11(kuvo, ESCAPE);
    await hasta(isla, '$(".cb-search input").value === "" && $$(".cb-head").length > 0');
    await x11(kuvo, ESCAPE);
    await hasta(isla, 'I.panel === null');
    assert.deepEqual(await isla.evaluar('__errores__'), []);
  });

  test('portapapeles con Win+V: la lista, varios elegidos con Mayús y la burbuja de ajustes', async () => {
    await x11(kuvo, atajo('v'));
    await hasta(isla, 'I.panel === "clipboard" && $$(".cb-row").length === 5');
    await hasta(isla, 'document.activeElement === $(".cb-search input")');
    // The picture's row shows the seeded JPEG thumbnail that clip_thumb read.
    await hasta(isla, '$$(".cb-row img").some((i) => i.src.startsWith("data:image/jpeg;base64,/9j/") && i.naturalWidth === 320)');
    assert.deepEqual(await isla.evaluar('$$(".cb-head").map((e) => e.textContent)'), ['Fijados', 'Hoy', 'Ayer']);
    assert.equal(await isla.evaluar('$(".cb-row.sel .cb-title").textContent'), 'Reunión del jueves a las 10:30 en la sala grande');
    await esperar(700);
    await isla.capturar('portapapeles-webkit-lista');
    await x11(kuvo, [...ABAJO_MAYUS, ...ABAJO_MAYUS]);
    await hasta(isla, '$(".cb-keys button").textContent === "↵Pegar 3"');
    await isla.capturar('portapapeles-webkit-varios');
    await isla.evaluar('$(".cb-top .qround").click(), true');
    await hasta(isla, 'Q.hayBurbuja() && $$(".cb-card .qchip.on").length === 1');
    await esperar(400);
    await isla.capturar('portapapeles-webkit-ajustes');
    // Escape: the bubble, the marks, then the panel.
    await x11(kuvo, [...ESCAPE, ...ESCAPE]);
    await hasta(isla, '!Q.hayBurbuja() && $$(".cb-row.mark").length === 0 && I.panel === "clipboard"');
    await x11(kuvo, ESCAPE);
    await hasta(isla, 'I.panel === null');
    assert.deepEqual(await isla.evaluar('__errores__'), []);
  });

  test('portapapeles: Intro pega la entrada en la ventana de antes y deja el portapapeles como estaba', async () => {
    const env = await entornoX(kuvo);
    const salida = path.join(kuvo.kuvoHome, 'pegado.txt');
    const destino = spawn('/usr/bin/python3', ['-c', GUION_DESTINO, salida, 'lo que había antes'], { env, stdio: 'ignore' });
    try {
      await hastaQue(() => existsSync(salida), 30_000);
      await x11(kuvo, atajo('v'));
      await hasta(isla, 'I.panel === "clipboard" && $(".cb-row.sel .cb-title")?.textContent === "Reunión del jueves a las 10:30 en la sala grande"');
      await x11(kuvo, [['tecla', 0xff0d, 1], ['tecla', 0xff0d, 0]]);
      await hasta(isla, 'I.panel === null');
      await hastaQue(() => readFileSync(salida, 'utf8') === 'Reunión del jueves a las 10:30 en la sala grande', 30_000);
      // Back to what the other window had put there, once the paste is over.
      await esperar(800);
      const r = spawnSync('/usr/bin/python3', ['-c', GUION_PORTAPAPELES], { env, timeout: 10_000 });
      assert.equal(r.status, 0, String(r.stderr));
      assert.equal(String(r.stdout), 'lo que había antes');
      assert.deepEqual(await isla.evaluar('__errores__'), []);
    } finally {
      destino.kill();
    }
  });

  test('apps con Win+A: las apps de verdad, una app de prueba abierta desde el lanzador y una carpeta cortada por el principio', async () => {
    await x11(kuvo, atajo('a'));
    await hasta(isla, 'I.panel === "apps" && $$(".ap-row").length > 0');
    await hasta(isla, 'document.activeElement === $(".ap-search input")');
    // The entries of the test's own in the real lists: games first, the hidden entry nowhere.
    const inicio = await isla.invocar('apps_home');
    assert.ok(inicio.ok, inicio.error);
    const todas = inicio.valor.all;
    assert.deepEqual(todas.find((a) => a.id === 'kuvo-carreras.desktop'),
      { kind: 'app', id: 'kuvo-carreras.desktop', title: 'Kuvo Carreras', game: true, starred: false });
    assert.ok(todas.some((a) => a.id === 'kuvo-marcador.desktop'));
    assert.ok(!todas.some((a) => a.id === 'kuvo-oculta.desktop'));
    assert.ok(todas.slice(todas.findIndex((a) => !a.game)).every((a) => !a.game), 'los juegos van primero');
    await hasta(isla, '$$(".ap-row .ap-name b").some((b) => b.textContent === "Marcador de Kuvo")');
    // Its icon through the real icon theme and cache; an unknown id has none.
    const iconos = await isla.invocar('app_icons', { items: [{ kind: 'app', id: 'kuvo-marcador.desktop' }, { kind: 'app', id: 'kuvo-nada.desktop' }] });
    assert.ok(iconos.ok, iconos.error);
    assert.match(iconos.valor['app:kuvo-marcador.desktop'], /^data:image\/png;base64,iVBORw0KGgo/);
    assert.equal(iconos.valor['app:kuvo-nada.desktop'], null);
    await esperar(700);
    await isla.capturar('apps-webkit-inicio');

    // Typed, ranked first, and started with Enter: its command writes the marker file.
    await x11(kuvo, [...teclas('marcador'), ['pausa', 400]]);
    await hasta(isla, '$(".ap-row .ap-name b").textContent === "Marcador de Kuvo" && $(".ap-row").classList.contains("sel")');
    await hasta(isla, '$(".ap-row .ap-ico").classList.contains("has-img")');
    await isla.capturar('apps-webkit-busqueda');
    const aviso = isla.escuchar('isla-abriendo');
    await esperar(200);
    await x11(kuvo, [['tecla', 0xff0d, 1], ['tecla', 0xff0d, 0]]);
    await hasta(isla, 'I.panel === null');
    await hastaQue(() => existsSync(LANZADOR.marca), 30_000);
    assert.equal(readFileSync(LANZADOR.marca, 'utf8'), 'abierta\n');
    // The island's opening notice, with the app's name and icon.
    const abriendo = await aviso;
    assert.equal(abriendo.nombre, 'Marcador de Kuvo');
    assert.match(abriendo.icono, /^data:image\/png;base64,/);
    // Opened through the program: now the newest recent app, and a star moves it to the favourites.
    const despues = await isla.invocar('apps_home');
    assert.equal(despues.valor.recent[0]?.id, 'kuvo-marcador.desktop');
    assert.deepEqual(await isla.invocar('app_star', { id: 'kuvo-marcador.desktop' }), { ok: true, valor: true });
    const conEstrella = (await isla.invocar('apps_home')).valor;
    assert.deepEqual(conEstrella.starred.map((a) => [a.id, a.starred]), [['kuvo-marcador.desktop', true]]);
    assert.ok(!conEstrella.recent.some((a) => a.id === 'kuvo-marcador.desktop'));
    assert.deepEqual(await isla.invocar('app_star', { id: 'kuvo-marcador.desktop' }), { ok: true, valor: false });
    assert.deepEqual(await isla.invocar('launcher_open', { kind: 'ask', id: 'x' }), { ok: false, error: 'tipo desconocido: ask' });

    // A file deep in the seeded home, found by the real index.
    await x11(kuvo, atajo('a'));
    await hasta(isla, 'I.panel === "apps" && document.activeElement === $(".ap-search input")');
    await x11(kuvo, [...teclas('informe fin'), ['pausa', 500]]);
    await hasta(isla, '$$(".ap-head").some((e) => e.textContent === "Archivos") && $$(".ap-row .ap-name b").some((b) => b.textContent === "informe-final.pdf")');
    const fila = `$$(".ap-row").find((f) => f.querySelector(".ap-name b").textContent === "informe-final.pdf")`;
    assert.equal(await isla.evaluar(`${fila}.querySelector("small").textContent`),
      `\u200e${path.dirname(path.join(casa, INFORME))}\u200e`);
    // The folder line: right to left so that its end shows, with the leading slash still on the left.
    const r = await isla.evaluar(`(() => {
      const s = ${fila}.querySelector('small');
      const caja = s.getBoundingClientRect();
      const nodo = s.firstChild;
      const t = nodo.textContent;
      const rect = (i) => { const rg = document.createRange(); rg.setStart(nodo, i); rg.setEnd(nodo, i + 1); return rg.getBoundingClientRect(); };
      const lefts = Array.from({ length: t.length - 2 }, (_, i) => rect(i + 1).left);
      return { direccion: getComputedStyle(s).direction, cortada: s.scrollWidth > s.clientWidth,
        barraALaIzquierda: lefts[0] === Math.min(...lefts), primeraFuera: rect(1).left < caja.left, finDentro: rect(t.length - 2).right <= caja.right + 1 };
    })()`);
    assert.deepEqual(r, { direccion: 'rtl', cortada: true, barraALaIzquierda: true, primeraFuera: true, finDentro: true });
    await esperar(500);
    await isla.capturar('apps-webkit-archivos');
    await x11(kuvo, ESCAPE);
    await hasta(isla, '$(".ap-search input").value === "" && $$(".ap-head").length > 0');
    await x11(kuvo, ESCAPE);
    await hasta(isla, 'I.panel === null');
    assert.deepEqual(await isla.evaluar('__errores__'), []);
  });
});

