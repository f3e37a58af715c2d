// The notes, clipboard and apps panels in the real program, in WebKitGTK on the private desktop: the
// notes panel opened with the wheel over a data folder whose notes exist (the real notes commands),
// the clipboard panel with Win+V and the apps panel with Win+A through XTest, keys typed through
// XTest, and a capture of each state in build/capturas/. Commands that the running program does not
// answer yet ("todavía no está disponible") are answered inside the page from a table that mirrors
// the seeded rows, so the pages are still drawn by the engine users get.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { VIGIA_ERRORES, arrancar, hasta, x11 } from './conductor.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const SUPER = 0xffeb;
const ESCAPE = [['tecla', 0xff1b, 1], ['tecla', 0xff1b, 0], ['pausa', 150]];
const ABAJO_MAYUS = [['tecla', 0xffe1, 1], ['tecla', 0xff54, 1], ['tecla', 0xff54, 0], ['tecla', 0xffe1, 0], ['pausa', 60]];
const teclas = (texto) => [...texto].flatMap((c) => [['tecla', c.codePointAt(0), 1], ['tecla', c.codePointAt(0), 0]]);
const atajo = (letra) => [['tecla', SUPER, 1], ['tecla', letra.codePointAt(0), 1], ['tecla', letra.codePointAt(0), 0], ['tecla', SUPER, 0]];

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

// The same rows as the clipboard commands would list them, for a program that does not answer them yet.
function tablaPortapapeles() {
  const ahora = Date.now();
  const p = (n) => String(n).padStart(2, '0');
  const local = (ms) => {
    const d = new Date(ms);
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
  };
  const items = PORTAPAPELES.map(([min, contenido, kind, fijado, w, h], i) => ({
    id: i + 1, kind, text: kind === 'image' ? '' : contenido, long: kind === 'image', pinned: fijado === 1, w, h, created: local(ahora - min * 60_000),
  })).sort((a, b) => Number(b.pinned) - Number(a.pinned));
  const foto = 'data:image/svg+xml;base64,' + Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><rect width="320" height="180" fill="#5aaef7"/><circle cx="250" cy="50" r="26" fill="#ffd263"/></svg>').toString('base64');
  return { clip_list: { items, keep: 30, history: true }, clip_thumb: foto, clip_full: null, clip_copy: null, clip_pin: null, clip_remove: null, clip_clear: null, clip_settings: null };
}

function tablaApps() {
  const app = (id, title, extra = {}) => ({ kind: 'app', id, title, game: false, starred: false, ...extra });
  const todas = [app('org.gnome.Calculator.desktop', 'Calculadora'), app('firefox-esr.desktop', 'Firefox ESR', { starred: true }),
    app('gimp.desktop', 'GIMP'), app('org.gnome.Terminal.desktop', 'Terminal'), app('supertuxkart.desktop', 'SuperTuxKart', { game: true })];
  return {
    apps_home: { starred: [todas[1]], recent: [todas[2]], all: [todas[4], ...todas.slice(0, 4)] },
    apps_search: { items: [todas[3]] },
    files_search: { items: [
      { kind: 'file', title: 'informe-final.pdf', id: '/home/ana/Documentos/trabajo/clientes/2026/marzo/semana-2/borradores/revisados/informe-final.pdf', sub: '/home/ana/Documentos/trabajo/clientes/2026/marzo/semana-2/borradores/revisados' },
      { kind: 'folder', title: 'Informes', id: '/home/ana/Informes', sub: '/home/ana' },
    ] },
    app_icons: {},
    app_star: true,
    launcher_open: null,
  };
}

// Wheel notches over the program's own display, through XTest (button 5 is down).
const GUION_RUEDA = `
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary('libX11.so.6')
t = ctypes.cdll.LoadLibrary('libXtst.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XFlush.argtypes = [ctypes.c_void_p]
t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(None)
if not d: sys.exit(2)
for _ in range(int(sys.argv[2])):
    t.XTestFakeButtonEvent(d, int(sys.argv[1]), 1, 0); x.XFlush(d); time.sleep(0.02)
    t.XTestFakeButtonEvent(d, int(sys.argv[1]), 0, 0); x.XFlush(d); time.sleep(0.05)
`;

async function entornoX(kuvo) {
  const propio = await readFile(`/proc/${kuvo.pid}/environ`, 'utf8');
  const env = { PATH: process.env.PATH };
  for (const par of propio.split('\0')) {
    const [k, ...v] = par.split('=');
    if (k === 'DISPLAY' || k === 'XAUTHORITY') env[k] = v.join('=');
  }
  return env;
}

describe('las listas de la isla de verdad: notas, portapapeles y apps', () => {
  let kuvo;
  let isla;
  let izq;
  const simulados = [];

  const listo = () => hasta(isla, 'typeof I === "object" && Number.isFinite(I.visto) && typeof Paneles.paginas.apps === "object"', 20_000);

  before(async () => {
    // Outside test mode: only then does the island take the keyboard focus that XTest keys need.
    kuvo = await arrancar({ entorno: { KUVO_PRUEBA: null } });
    isla = await kuvo.pagina('isla');
    await listo();
    const r = spawnSync('python3', ['-c', SEMILLA, kuvo.kuvoHome, JSON.stringify({ notas: NOTAS, portapapeles: PORTAPAPELES })], { timeout: 20_000 });
    if (r.status !== 0) throw new Error(`no se pudo sembrar la base de datos: ${r.stderr}`);
    // Commands of the panels' native side that this build does not answer yet.
    const tabla = { ...tablaPortapapeles(), ...tablaApps() };
    const faltan = {};
    for (const comando of ['clip_list', 'apps_home']) {
      const prueba = await isla.invocar(comando);
      if (prueba.ok || !String(prueba.error).includes('todavía no está disponible')) continue;
      const grupo = comando === 'clip_list' ? tablaPortapapeles() : tablaApps();
      for (const k of Object.keys(grupo)) faltan[k] = tabla[k];
      simulados.push(...Object.keys(grupo));
    }
    if (simulados.length) {
      console.log(`respondidos en la página (el programa aún no los tiene): ${simulados.join(', ')}`);
      await isla.responderCon(faltan);
      await listo();
    }
    await isla.evaluar(VIGIA_ERRORES);
    izq = (await isla.evaluar('screen.width') - 1120) / 2;
  });

  after(async () => {
    await kuvo?.cerrar();
  });

  test('notas con la rueda: las notas sembradas, la llamada con sus voces, una búsqueda con su extracto', async () => {
    await isla.evaluar('localStorage.setItem("isla.pestana", "notes"), true');
    await x11(kuvo, [['mover', izq + 560, 25], ['pausa', 300]]);
    const r = spawnSync('python3', ['-c', GUION_RUEDA, '5', '1'], { env: await entornoX(kuvo), timeout: 10_000 });
    assert.equal(r.status, 0, String(r.stderr));
    await hasta(isla, 'I.panel === "notes" && $$(".cb-row").length === 3', 8000);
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
    await hasta(isla, 'I.panel === null', 3000);
    assert.deepEqual(await isla.evaluar('__errores__'), []);
  });

  test('portapapeles con Win+V: la lista, varios elegidos con Mayús y la burbuja de ajustes', async () => {
    await x11(kuvo, atajo('v'));
    await hasta(isla, 'I.panel === "clipboard" && $$(".cb-row").length === 5', 8000);
    await hasta(isla, 'document.activeElement === $(".cb-search input")');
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
    await hasta(isla, 'I.panel === null', 3000);
    assert.deepEqual(await isla.evaluar('__errores__'), []);
  });

  test('apps con Win+A: la lista de inicio, una búsqueda con archivos y la carpeta cortada por el principio', async () => {
    await x11(kuvo, atajo('a'));
    await hasta(isla, 'I.panel === "apps" && $$(".ap-row").length > 0', 8000);
    await hasta(isla, 'document.activeElement === $(".ap-search input")');
    await esperar(700);
    await isla.capturar('apps-webkit-inicio');
    const simulada = simulados.includes('files_search');
    await x11(kuvo, [...teclas(simulada ? 'in' : 'te'), ['pausa', 500]]);
    await hasta(isla, '$(".ap-row:last-child .ap-name b").textContent.startsWith("Preguntar a Kuvo «")');
    if (simulada) {
      await hasta(isla, '$$(".ap-head").map((e) => e.textContent).join() === "Resultados,Archivos"');
      // The folder line: right to left so that its end shows, with the leading slash still on the left.
      const r = await isla.evaluar(`(() => {
        const s = $('.ap-row small');
        const caja = s.getBoundingClientRect();
        const nodo = s.firstChild;
        const t = nodo.textContent;
        const rect = (i) => { const rg = document.createRange(); rg.setStart(nodo, i); rg.setEnd(nodo, i + 1); return rg.getBoundingClientRect(); };
        const lefts = Array.from({ length: t.length - 2 }, (_, i) => rect(i + 1).left);
        return { direccion: getComputedStyle(s).direction, cortada: s.scrollWidth > s.clientWidth,
          barraALaIzquierda: lefts[0] === Math.min(...lefts), primeraFuera: rect(1).left < caja.left, finDentro: rect(t.length - 2).right <= caja.right + 1 };
      })()`);
      assert.deepEqual(r, { direccion: 'rtl', cortada: true, barraALaIzquierda: true, primeraFuera: true, finDentro: true });
    }
    await esperar(500);
    await isla.capturar('apps-webkit-busqueda');
    await x11(kuvo, ESCAPE);
    await hasta(isla, '$(".ap-search input").value === "" && $$(".ap-head").length > 0');
    await x11(kuvo, ESCAPE);
    await hasta(isla, 'I.panel === null', 3000);
    assert.deepEqual(await isla.evaluar('__errores__'), []);
  });
});

