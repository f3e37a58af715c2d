// The island page in headless Chromium: script time, style recalculations and layouts of one spring
// frame (read over CDP), and the time from `isla-panel` to the panel's first frame.
// Run: node bench/ui/isla.mjs
import { abrirPagina, emitir } from '../../tests/ui/arnes.mjs';
import { BASE } from '../../tests/ui/fixtures/isla/ayuda.mjs';
import { contadores, primerCuadro, resultados } from './comun.mjs';

const { page, contexto, errores, cerrar } = await abrirPagina('isla.html', { ancho: 1120, alto: 700, respuestas: BASE });
const metricas = await contadores(contexto, page);
const banco = resultados();
try {
  await page.waitForFunction(() => typeof I === 'object' && Number.isFinite(I.visto) && Muelle.raf === 0);
  await page.waitForTimeout(500);

  // Spring frames: every step timed inside the page; counts over CDP for the whole motion.
  const antes = await metricas();
  const r = await page.evaluate(async () => {
    const tiempos = [];
    const paso = Muelle.paso.bind(Muelle);
    Muelle.paso = function () {
      const t0 = performance.now();
      paso();
      tiempos.push(performance.now() - t0);
    };
    for (const [w, h] of [[640, 300], [116, 60], [740, 420], [80, 7], [116, 60]]) {
      Muelle.objetivo(w, h);
      while (Muelle.raf) await new Promise((r) => requestAnimationFrame(r));
    }
    Muelle.paso = paso;
    return tiempos;
  });
  const despues = await metricas();
  const ordenados = [...r].sort((a, b) => a - b);
  const p50 = ordenados[Math.floor(ordenados.length * 0.5)];
  const p95 = ordenados[Math.floor(ordenados.length * 0.95)];
  const estilos = (despues.RecalcStyleCount - antes.RecalcStyleCount) / r.length;
  const disposiciones = (despues.LayoutCount - antes.LayoutCount) / r.length;
  // The page clock is coarsened to 0.1 ms: the median is the figure, the tail shows a busy machine.
  banco.linea(`muelle: ${r.length} cuadros; guion p50 ${p50.toFixed(3)} ms, p95 ${p95.toFixed(3)} ms, máx ${ordenados.at(-1).toFixed(3)} ms;` +
    ` ${estilos.toFixed(2)} recálculos de estilo y ${disposiciones.toFixed(2)} disposiciones por cuadro (objetivo: p50 < 0,5 ms y como mucho 1,05 de cada)`,
    p50 >= 0.5 || estilos > 1.05 || disposiciones > 1.05);

  // No frames while hidden and settled.
  await emitir(page, 'isla-alternar');
  await page.waitForTimeout(1500);
  const cuadros = await page.evaluate(async () => {
    let n = 0;
    const raf = window.requestAnimationFrame;
    window.requestAnimationFrame = (f) => { n++; return raf(f); };
    await new Promise((r) => setTimeout(r, 2000));
    window.requestAnimationFrame = raf;
    return n;
  });
  banco.linea(`oculta: ${cuadros} peticiones de cuadro en 2 s (objetivo: 0)`, cuadros > 0);
  await emitir(page, 'isla-alternar');
  await page.waitForTimeout(800);

  // First frame of a panel after the request.
  await page.evaluate(() => {
    Paneles.paginas.today = { mount(body) { body.append(h('div', { style: 'height:300px', text: 'hoy' })); } };
  });
  const ms = (await primerCuadro(page, 'isla-panel', { panel: 'today', solo: true }, 10)).sort((a, b) => a - b);
  banco.linea(`panel: primer cuadro a ${ms[5].toFixed(1)} ms (mediana), ${ms.at(-1).toFixed(1)} ms como mucho, de isla-panel (objetivo: mediana < 50 ms)`,
    ms[5] >= 50);
  banco.errores(errores);
} finally {
  await cerrar();
}
banco.terminar();
