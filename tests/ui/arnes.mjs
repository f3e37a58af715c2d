// Page-test harness: Debian's Chromium, headless, through playwright-core, one browser per test file
// and a fresh, isolated context (its own storage) per page. Pages are served from one or more folders at http://kuvo.prueba/ (answered here, never from the
// network) and get a fake of the shell's script bridge before their own scripts run.
import { chromium } from 'playwright-core';
import { execFile } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { after } from 'node:test';
import path from 'node:path';

export const RAIZ_UI = path.resolve(import.meta.dirname, '../../ui');
export const FIXTURAS = path.resolve(import.meta.dirname, 'fixtures');
const ORIGEN = 'http://kuvo.prueba';

const TIPOS = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png',
  '.webp': 'image/webp', '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf',
};

// The fake bridge. The shell installs one global object, __KUVO__, with invoke(command, args) and
// listen(event, handler); a test scripts the answers and emits events.
function puenteFalso() {
  const oyentes = new Map();
  const pruebas = {
    llamadas: [],
    respuestas: {},            // command -> value, or {error: "text"}, or a function(args) returning either or a promise
    emitir(evento, payload) {
      for (const h of oyentes.get(evento) ?? []) h({ event: evento, payload });
    },
    escuchando(evento) { return (oyentes.get(evento) ?? new Set()).size; },
  };
  const resultado = (v) => {
    if (v && typeof v === 'object' && 'error' in v && Object.keys(v).length === 1) return Promise.reject(v.error);
    return Promise.resolve(structuredClone(v));
  };
  window.__pruebas__ = pruebas;
  window.__KUVO__ = Object.freeze({
    invoke(comando, args = {}) {
      pruebas.llamadas.push({ comando, args: structuredClone(args) });
      const r = pruebas.respuestas[comando];
      if (r === undefined) return Promise.reject(`comando sin respuesta en la prueba: ${comando}`);
      try {
        const v = typeof r === 'function' ? r(args) : r;
        if (v && typeof v.then === 'function') {
          return Promise.resolve(v).then(resultado, (e) => Promise.reject(String(e)));
        }
        return resultado(v);
      } catch (e) {
        return Promise.reject(String(e));
      }
    },
    listen(evento, handler) {
      if (!oyentes.has(evento)) oyentes.set(evento, new Set());
      oyentes.get(evento).add(handler);
      return Promise.resolve(() => oyentes.get(evento).delete(handler));
    },
  });
}

// The design font is build output (scripts/fuentes); pages served from ui/ get it made first, once per
// run. Quick when it is already up to date.
let fuentes;
export function asegurarFuentes() {
  fuentes ??= new Promise((listo, fallo) => {
    const script = path.resolve(import.meta.dirname, '../../scripts/fuentes');
    execFile(script, [path.join(RAIZ_UI, 'fuentes')], { timeout: 120_000 }, (error, _salida, errores) => {
      if (error) fallo(new Error(`scripts/fuentes falló: ${errores || error.message}`));
      else listo();
    });
  });
  return fuentes;
}

// Functions cannot cross into the page as values: they go as source text and are rebuilt there, so an
// answer function may use its arguments and the page's globals but nothing of the test's scope.
function empaquetar(respuestas) {
  return Object.fromEntries(Object.entries(respuestas).map(([comando, r]) =>
    [comando, typeof r === 'function' ? { __funcion__: String(r) } : { __valor__: r }]));
}

function instalarRespuestas(paquete) {
  for (const [comando, r] of Object.entries(paquete)) {
    window.__pruebas__.respuestas[comando] = '__funcion__' in r ? (0, eval)(`(${r.__funcion__})`) : r.__valor__;
  }
}

// Starting Chromium costs far more than a new context in a running one: the file's pages share one
// browser, started on first use and closed when the file's tests end.
let navegador;
function elNavegador() {
  navegador ??= chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return navegador;
}
after(async () => {
  if (navegador) await (await navegador).close();
});

// Opens `pagina` (a path under `raiz`) in a new context of the file's headless browser. Returns { page, contexto, errores, cerrar }.
// - raiz: a folder, or a list of folders tried in order (a fixture page beside the real scripts:
//   [FIXTURAS, RAIZ_UI]).
// - respuestas: command -> answer, as for responder().
// - reloj: installs Playwright's fake clock before the page's scripts run (timers, animation frames,
//   Date and performance), then drive it with page.clock: true, or the start time (ms, text or Date),
//   or the options object of clock.install.
// - escala: the device pixel ratio (1 unless given).
// - movimiento: 'reduce' to ask for reduced motion from the first paint.
export async function abrirPagina(pagina, { raiz = RAIZ_UI, respuestas = {}, ancho = 800, alto = 600, reloj, escala = 1, movimiento } = {}) {
  const raices = [raiz].flat().map((r) => path.resolve(r));
  if (raices.includes(RAIZ_UI)) await asegurarFuentes();
  const contexto = await (await elNavegador()).newContext({
    viewport: { width: ancho, height: alto },
    deviceScaleFactor: escala,
    ...(movimiento ? { reducedMotion: movimiento } : {}),
  });
  // Only our origin is answered; every other address is refused.
  await contexto.route('**/*', async (ruta) => {
    const url = new URL(ruta.request().url());
    if (url.origin !== ORIGEN && url.protocol !== 'data:') return ruta.abort('blockedbyclient');
    for (const r of raices) {
      const archivo = path.resolve(r, '.' + decodeURIComponent(url.pathname));
      if (!archivo.startsWith(r + path.sep)) continue;
      try {
        const cuerpo = await readFile(archivo);
        return ruta.fulfill({ status: 200, body: cuerpo, contentType: TIPOS[path.extname(archivo)] ?? 'application/octet-stream' });
      } catch {
        // not in this folder: try the next one
      }
    }
    return ruta.fulfill({ status: 404 });
  });
  if (reloj) {
    const opciones = reloj === true ? {} : (typeof reloj === 'object' && !(reloj instanceof Date)) ? reloj : { time: reloj };
    await contexto.clock.install(opciones);
  }
  await contexto.addInitScript(puenteFalso);
  await contexto.addInitScript(instalarRespuestas, empaquetar(respuestas));
  const page = await contexto.newPage();
  const errores = [];
  page.on('pageerror', (e) => errores.push(e));
  await page.goto(`${ORIGEN}/${pagina}`);
  const cerrar = () => contexto.close();
  return { page, contexto, errores, cerrar };
}

// The calls the page made to the bridge so far.
// Stops the fake clock at the first moment that is at least `minimo` and at least `margen` ms after
// the page's present time. On a loaded machine the page's clock can pass the chosen moment before
// the request arrives, so a moment already in the past is chosen again.
export async function pausarReloj(page, { minimo = 0, margen = 100 } = {}) {
  for (let intento = 0; ; intento++) {
    const momento = Math.max(minimo, (await page.evaluate(() => Date.now())) + margen * (intento + 1));
    try {
      await page.clock.pauseAt(momento);
      return momento;
    } catch (e) {
      if (intento >= 20 || !String(e).includes('to the past')) throw e;
    }
  }
}

export function llamadas(page) {
  return page.evaluate(() => window.__pruebas__.llamadas);
}

export function emitir(page, evento, payload) {
  return page.evaluate(([e, p]) => window.__pruebas__.emitir(e, p), [evento, payload]);
}

// Scripts the answer to `comando` from now on: a value, {error: "text"} for a rejection, or a function
// of the arguments (rebuilt inside the page, see empaquetar) returning either, or a promise of either.
export function responder(page, comando, respuesta) {
  return page.evaluate(instalarRespuestas, empaquetar({ [comando]: respuesta }));
}

// Waits until the page has called `comando` at least `veces` times; returns that call's arguments.
export async function esperarLlamada(page, comando, { veces = 1, timeout = 5000 } = {}) {
  const args = await page.waitForFunction(([c, n]) => {
    const hechas = window.__pruebas__.llamadas.filter((l) => l.comando === c);
    return hechas.length >= n && { args: hechas[n - 1].args };
  }, [comando, veces], { timeout, polling: 20 });
  return (await args.jsonValue()).args;
}

// Where screenshots for people to look at go: build/capturas/, or the folder in KUVO_CAPTURAS.
export function carpetaCapturas() {
  return process.env.KUVO_CAPTURAS
    ? path.resolve(process.env.KUVO_CAPTURAS)
    : path.resolve(import.meta.dirname, '../../build/capturas');
}

// Saves a PNG of the page as <nombre>.png in carpetaCapturas() and returns its path. `opciones` go to
// page.screenshot (fullPage, clip...).
export async function guardarCaptura(page, nombre, opciones = {}) {
  if (!/^[\p{L}\p{N}][\p{L}\p{N}._-]*$/u.test(nombre)) throw new Error(`nombre de captura no válido: ${nombre}`);
  const carpeta = carpetaCapturas();
  await mkdir(carpeta, { recursive: true });
  const archivo = path.join(carpeta, nombre.endsWith('.png') ? nombre : `${nombre}.png`);
  await page.screenshot({ ...opciones, path: archivo });
  return archivo;
}
