// Page-test harness: Debian's Chromium, headless, through playwright-core, with a fresh profile per
// run. Pages are served from a folder at http://kuvo.prueba/ (answered here, never from the network)
// and get a fake of the shell's script bridge before their own scripts run.
import { chromium } from 'playwright-core';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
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
    respuestas: {},            // command -> value, or {error: "text"}, or a function(args)
    emitir(evento, payload) {
      for (const h of oyentes.get(evento) ?? []) h({ event: evento, payload });
    },
    escuchando(evento) { return (oyentes.get(evento) ?? new Set()).size; },
  };
  window.__pruebas__ = pruebas;
  window.__KUVO__ = Object.freeze({
    invoke(comando, args = {}) {
      pruebas.llamadas.push({ comando, args: structuredClone(args) });
      const r = pruebas.respuestas[comando];
      if (r === undefined) return Promise.reject(`comando sin respuesta en la prueba: ${comando}`);
      try {
        const v = typeof r === 'function' ? r(args) : r;
        if (v && typeof v === 'object' && 'error' in v && Object.keys(v).length === 1) return Promise.reject(v.error);
        return Promise.resolve(structuredClone(v));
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

// Opens `pagina` (a path under `raiz`) in a new headless browser. Returns { page, contexto, cerrar }.
export async function abrirPagina(pagina, { raiz = RAIZ_UI, respuestas = {}, ancho = 800, alto = 600 } = {}) {
  const perfil = await mkdtemp(path.join(tmpdir(), 'kuvo-ui-'));
  const contexto = await chromium.launchPersistentContext(perfil, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: ancho, height: alto },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  // Only our origin is answered; every other address is refused.
  await contexto.route('**/*', async (ruta) => {
    const url = new URL(ruta.request().url());
    if (url.origin !== ORIGEN && url.protocol !== 'data:') return ruta.abort('blockedbyclient');
    const archivo = path.resolve(raiz, '.' + decodeURIComponent(url.pathname));
    if (!archivo.startsWith(raiz + path.sep)) return ruta.fulfill({ status: 404 });
    try {
      const cuerpo = await readFile(archivo);
      return ruta.fulfill({ status: 200, body: cuerpo, contentType: TIPOS[path.extname(archivo)] ?? 'application/octet-stream' });
    } catch {
      return ruta.fulfill({ status: 404 });
    }
  });
  await contexto.addInitScript(puenteFalso);
  await contexto.addInitScript((r) => { Object.assign(window.__pruebas__.respuestas, r); }, respuestas);
  const page = contexto.pages()[0] ?? await contexto.newPage();
  const errores = [];
  page.on('pageerror', (e) => errores.push(e));
  await page.goto(`${ORIGEN}/${pagina}`);
  const cerrar = async () => {
    await contexto.close();
    await rm(perfil, { recursive: true, force: true });
  };
  return { page, contexto, errores, cerrar };
}

// The calls the page made to the bridge so far.
export function llamadas(page) {
  return page.evaluate(() => window.__pruebas__.llamadas);
}

export function emitir(page, evento, payload) {
  return page.evaluate(([e, p]) => window.__pruebas__.emitir(e, p), [evento, payload]);
}
