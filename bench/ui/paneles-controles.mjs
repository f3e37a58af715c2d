// The controls, resources and power panels in headless Chromium over a fake bridge that answers at
// once: each panel from `isla-panel` to its first frame; the controls panel's 2 s state repaint and
// the resources panel's 1 s snapshot repaint (closed and with a detail open): script time from the
// answer to the end of the page's work, elements created, and layouts (CDP counters) per repaint.
// Run: node bench/ui/paneles-controles.mjs
import { abrirPagina } from '../../tests/ui/arnes.mjs';
import { BASE } from '../../tests/ui/fixtures/isla/ayuda.mjs';
import { contadores, mediana, primerCuadro, resultados } from './comun.mjs';

// Answers built inside the page (they travel as source text); each call gives the other of two
// readings, so that every repaint has something to change.
const respuestas = {
  ...BASE,
  controls_state: () => {
    window.__vuelta__ = !window.__vuelta__;
    const v = window.__vuelta__;
    const r = {
      wifi: { on: true, ssid: v ? 'Casa' : 'Oficina', signal: v ? 80 : 40 }, bluetooth: { on: v },
      audio: { name: v ? 'Altavoces' : 'Auriculares', volume: v ? 40 : 65, muted: false }, night_light: !v, dark_mode: v,
    };
    window.__alResponder__?.();
    return r;
  },
  controls_toggle: null, controls_volume: null, brightness_get: 70, brightness_set: null, night_strength: 50,
  resources_now: () => {
    window.__paso__ = (window.__paso__ ?? 0) + 1;
    const p = window.__paso__;
    const g = 1024 ** 3;
    const r = {
      cpu: { nombre: 'Intel(R) Core(TM) Ultra 9 285H', uso: 20 + (p % 7) * 9, ghz: 2.5 + (p % 3) / 10, hilos: 16, nucleos: Array.from({ length: 16 }, (_, i) => (i * 13 + p * 7) % 100) },
      ram: { total: 32 * g, usada: (10 + (p % 5)) * g, uso: 31 + (p % 5) * 3 },
      gpus: [{ nombre: 'NVIDIA GeForce RTX 5070 Ti Laptop GPU', uso: (p * 11) % 100, memoria_usada: 2 * g, memoria_total: 12 * g, dedicada: true }],
      red: { nombre: 'Casa', bajada: 1e5 * (p % 9), subida: 2e4 * (p % 4) },
      disco: { activo: (p * 3) % 100, lectura: 1e6 * p, escritura: 5e5, unidades: [{ letra: '/', total: 500 * g, libre: (40 + p % 3) * g }, { letra: '/home', total: 1000 * g, libre: 600 * g }] },
      bateria: { porcentaje: 60 - (p % 5), enchufado: false, cargando: false, minutos: 180 - p },
      encendido: 12_000 + p,
    };
    // The clock starts once the answer is built: from here on it is the bridge's and the page's.
    window.__alResponder__?.();
    return r;
  },
  power_action: null,
};

// Reduced motion: the fills' eased widths would lay the page out on every frame of their motion;
// without them the layouts counted are the repaint's own.
const { page, contexto, errores, cerrar } = await abrirPagina('isla.html', { ancho: 1120, alto: 700, respuestas, movimiento: 'reduce' });
const metricas = await contadores(contexto, page);
const banco = resultados();

// `veces` repaints, each started by the page's own timer: the ms from the answer to the end of the
// page's work (twenty microtask levels after it, still before any rendering), the elements added
// under the panel meanwhile, and the layouts per repaint over the whole run.
async function repintados(veces) {
  const antes = await metricas();
  const r = await page.evaluate(async (veces) => {
    const tiempos = [];
    let creados = 0;
    const obs = new MutationObserver((lista) => {
      for (const m of lista) for (const n of m.addedNodes) if (n.nodeType === 1) creados++;
    });
    obs.observe($('#panel'), { childList: true, subtree: true });
    const despues = (fn, n = 20) => queueMicrotask(() => (n ? despues(fn, n - 1) : fn()));
    for (let i = 0; i < veces; i++) {
      tiempos.push(await new Promise((listo) => {
        window.__alResponder__ = () => {
          window.__alResponder__ = null;
          const t0 = performance.now();
          despues(() => listo(performance.now() - t0));
        };
      }));
    }
    await new Promise((r) => requestAnimationFrame(() => r()));
    obs.takeRecords();
    obs.disconnect();
    return { tiempos, creados };
  }, veces);
  const despues = await metricas();
  return { ...r, disposiciones: (despues.LayoutCount - antes.LayoutCount) / veces };
}

try {
  await page.waitForFunction(() => typeof I === 'object' && Number.isFinite(I.visto) && Muelle.raf === 0);
  await page.waitForTimeout(500);

  for (const panel of ['controls', 'resources', 'power']) {
    const ms = await primerCuadro(page, 'isla-panel', { panel, solo: true }, 9);
    banco.informe(`${panel}: isla-panel → primer cuadro (mediana de 9)`, mediana(ms), 50);
  }

  await page.evaluate(() => window.__pruebas__.emitir('isla-panel', { panel: 'controls', solo: true }));
  await page.waitForTimeout(2500);
  const estado = await repintados(20);
  banco.informe(`controles: repintado del estado (guion, mediana de 20; ${estado.creados} elementos creados, ${estado.disposiciones.toFixed(2)} disposiciones por repintado)`,
    mediana(estado.tiempos), 1);
  banco.linea('controles: el repintado no crea elementos y hace como mucho una disposición', estado.creados > 0 || estado.disposiciones > 1);
  await page.evaluate(() => cerrarPanel());
  await page.waitForTimeout(500);

  await page.evaluate(() => window.__pruebas__.emitir('isla-panel', { panel: 'resources', solo: true }));
  await page.waitForTimeout(2500);
  for (const [nombre, pieza] of [['cerrado', null], ['con el detalle de la CPU', 0], ['con el detalle de la red', 'red']]) {
    if (pieza === 0) await page.evaluate(() => $$('.rc-fila')[0].click());
    if (pieza === 'red') await page.evaluate(() => $$('.rc-mini')[0].click());
    await page.waitForTimeout(1200);
    const r = await repintados(15);
    banco.informe(`recursos ${nombre}: repintado de la instantánea (guion, mediana de 15; ${r.creados} elementos creados, ${r.disposiciones.toFixed(2)} disposiciones por repintado)`,
      mediana(r.tiempos), 2);
    banco.linea(`recursos ${nombre}: el repintado no crea elementos y hace como mucho una disposición`, r.creados > 0 || r.disposiciones > 1);
  }
  banco.errores(errores);
} finally {
  await cerrar();
}
banco.terminar();
