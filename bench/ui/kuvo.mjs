// Frame cost of the character: script time of one animation step (with its drawing) in headless
// Chromium, at the island's size and at twice it, resting and with gestures and effects playing.
// Run: node bench/ui/kuvo.mjs [segundos por escenario]
import path from 'node:path';
import { abrirPagina, RAIZ_UI } from '../../tests/ui/arnes.mjs';
import { contadores, resultados } from './comun.mjs';

const BANCO = path.resolve(import.meta.dirname);
const SEGUNDOS = Number(process.argv[2] ?? 6);
const LIMITE_MS = 2;

// Gestures with effects on screen, played back to back.
const GESTOS = ['celebrar', 'llanto', 'amor', 'mareo', 'enojo', 'sacudirse', 'emocion', 'susto', 'tristeza', 'error'];

const ESCENARIOS = [
  { nombre: 'isla, en pausa (base de la página)', ancho: 156, alto: 84, gestos: false, pausa: true },
  { nombre: 'isla, en reposo', ancho: 156, alto: 84, gestos: false },
  { nombre: 'isla, con gestos y efectos', ancho: 156, alto: 84, gestos: true, criterio: true },
  { nombre: 'isla x2, con gestos y efectos', ancho: 312, alto: 168, gestos: true },
  { nombre: 'isla x2, con gestos, sin filtros de lienzo', ancho: 312, alto: 168, gestos: true, sinFiltro: true },
];

function resumen(tics) {
  const o = [...tics].sort((a, b) => a - b);
  const p = (q) => o[Math.min(o.length - 1, Math.floor(q * o.length))];
  const media = o.reduce((s, v) => s + v, 0) / o.length;
  return { tics: o.length, media, p50: p(0.5), p95: p(0.95), max: o.at(-1) };
}

const { page, contexto, errores, cerrar } = await abrirPagina('kuvo/banco.html', { raiz: [BANCO, RAIZ_UI], ancho: 800, alto: 400 });
// The renderer's main-thread CPU time: unlike the wall-clock times taken inside the page, a busy
// machine does not inflate it.
const metricas = await contadores(contexto, page);
const hilo = async () => (await metricas()).ThreadTime * 1000;
const banco = resultados();
try {
  console.log(`kuvo: coste por paso (tiempo de guion de un tic: sus pasos y su dibujo), ${SEGUNDOS} s por escenario`);
  for (const e of ESCENARIOS) {
    const cpu0 = await hilo();
    const r = await page.evaluate(async ({ e, gestos, segundos }) => {
      if (e.sinFiltro) delete CanvasRenderingContext2D.prototype.filter;
      document.querySelectorAll('canvas').forEach((c) => c.remove());
      const c = document.createElement('canvas');
      c.style.cssText = `width:${e.ancho}px;height:${e.alto}px`;
      document.body.append(c);
      const k = Kuvo.crear(c, { sombra: false, ocio: false, semilla: 1, encuadre: { ancho: 5.03, arriba: 1.63, abajo: 1.08 } });
      // Wait for the pieces, then measure from a clean start.
      while (!k.inspeccion.piezas) await new Promise((r) => requestAnimationFrame(r));
      if (e.pausa) k.pausar();
      const f0 = k.inspeccion.paso;
      window.tics = [];
      let i = 0, efectos = 0, muestras = 0;
      const fin = performance.now() + segundos * 1000;
      while (performance.now() < fin) {
        if (e.gestos) {
          const g = k.gesto(gestos[i++ % gestos.length]);
          await Promise.race([g, new Promise((r) => setTimeout(r, 4000))]);
        } else {
          await new Promise((r) => setTimeout(r, 250));
        }
        efectos += k.inspeccion.efectos.length;
        muestras++;
      }
      const pasos = k.inspeccion.paso - f0;
      k.destruir();
      // The gesture waits above add their own timers: keep only the character's ticks (they are
      // the ones that took steps, so drop the near-zero waits).
      return { tics: window.tics, pasos, efectos: efectos / muestras, filtro: 'filter' in c.getContext('2d'), segundos: (performance.now() - fin) / 1000 + segundos };
    }, { e, gestos: GESTOS, segundos: SEGUNDOS });
    const cpu = ((await hilo()) - cpu0) / r.segundos;
    const cpuTexto = `CPU del hilo principal ${cpu.toFixed(1)} ms/s`;
    if (e.pausa) {
      banco.linea(`  ${e.nombre.padEnd(45)} sin pasos; ${cpuTexto}`);
      continue;
    }
    const s = resumen(r.tics.filter((t) => t > 0.02));
    const porPaso = (s.media * s.tics) / Math.max(1, r.pasos);
    const bien = porPaso < LIMITE_MS;
    banco.linea(`  ${e.nombre.padEnd(45)} ${porPaso.toFixed(3)} ms por paso  ` +
      `(tic: media ${s.media.toFixed(3)}, p50 ${s.p50.toFixed(3)}, p95 ${s.p95.toFixed(3)}, máx ${s.max.toFixed(3)} ms; ` +
      `${r.pasos} pasos en ${s.tics} tics; ${r.efectos.toFixed(1)} efectos de media${r.filtro ? '' : '; sin filtro'}; ${cpuTexto})` +
      (e.criterio ? (bien ? `  < ${LIMITE_MS} ms` : `  > ${LIMITE_MS} ms`) : ''), e.criterio && !bien);
  }
  if (errores.length) throw new Error(errores.join('\n'));
} finally {
  await cerrar();
}
console.log(banco.fallo ? `kuvo: por encima de ${LIMITE_MS} ms por paso` : `kuvo: por debajo de ${LIMITE_MS} ms por paso`);
banco.terminar();
