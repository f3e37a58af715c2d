// The today, wallpapers and settings panels in headless Chromium: time from `isla-panel` to each
// panel's first frame, the script time of one strip paint with its nineteen cards, and the script
// time per frame while the settings panel's five small characters move.
// Run: node bench/ui/hoy.mjs
import { abrirPagina, emitir } from '../../tests/ui/arnes.mjs';
import { BASE } from '../../tests/ui/fixtures/isla/ayuda.mjs';
import { contadores, mediana, primerCuadro, resultados } from './comun.mjs';

const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkqGf4DwADhAGAWjR9awAAAABJRU5ErkJggg==';
const respuestas = {
  ...BASE,
  weather_now: { temp_c: 20, condition: 'Nublado', code: 3, is_day: true, city: 'Lugo', feels_c: 19, humidity: 50, wind_kmh: 9, days: [] },
  today_data: { todos: [{ id: 1, text: 'pan', done: false }], events: [], reminders: [] },
  wall_list: { source: 'recent', current: '/f/0.jpg', folder: '/f', folder_name: 'f', items: Array.from({ length: 400 }, (_, i) => `/f/${i}.jpg`) },
  wall_thumb: PIXEL,
  ajustes_leer: { ajustes: { color: 'original', voz: 'Charon', lugar: null }, voces: [{ nombre: 'Charon', tono: 'Informativa' }] },
  claude_conexion: { valido: true, conectado: false, estaCopia: false, ajustes: '/s.json', eventos: [], orden: '' },
  modelos_estado: { estado: 'falta', fraccion: 0, mb: 640, error: '' },
};

const { page, contexto, errores, cerrar } = await abrirPagina('isla.html', { ancho: 1120, alto: 700, respuestas });
const metricas = await contadores(contexto, page);
const banco = resultados();
try {
  await page.waitForFunction(() => typeof I === 'object' && Number.isFinite(I.visto) && Muelle.raf === 0);
  await page.waitForTimeout(500);

  for (const panel of ['today', 'wallpaper', 'settings']) {
    const ms = await primerCuadro(page, 'isla-panel', { panel, solo: true }, 8);
    banco.linea(`${panel}: primer cuadro a ${mediana(ms).toFixed(1)} ms (mediana), ${Math.max(...ms).toFixed(1)} ms como mucho (objetivo: mediana <= 50 ms)`,
      mediana(ms) > 50);
  }

  // One paint of the strip: a resize repaints it synchronously.
  await emitir(page, 'isla-panel', { panel: 'wallpaper', solo: true });
  await page.waitForTimeout(1200);
  const tira = await page.evaluate(() => {
    const veces = [];
    for (let i = 0; i < 200; i++) {
      const t0 = performance.now();
      window.dispatchEvent(new Event('resize'));
      veces.push(performance.now() - t0);
    }
    veces.sort((a, b) => a - b);
    return { cartas: $$('.wp-card').length, p50: veces[100], p95: veces[190] };
  });
  banco.linea(`tira: ${tira.cartas} cartas; pintar p50 ${tira.p50.toFixed(3)} ms, p95 ${tira.p95.toFixed(3)} ms de guion (objetivo: 19 cartas y p50 <= 4 ms)`,
    tira.cartas !== 19 || tira.p50 > 4);
  await page.evaluate(() => cerrarPanel());
  await page.waitForTimeout(400);

  // Settings: script time per frame with the five characters (and the island's own) drawing.
  await emitir(page, 'isla-panel', { panel: 'settings', solo: true });
  await page.waitForTimeout(1500);
  const antes = await metricas();
  const cuadros = await page.evaluate(async () => {
    let n = 0;
    const fin = performance.now() + 3000;
    while (performance.now() < fin) {
      await new Promise((r) => requestAnimationFrame(r));
      n++;
    }
    return n;
  });
  const despues = await metricas();
  const porCuadro = ((despues.ScriptDuration - antes.ScriptDuration) * 1000) / cuadros;
  banco.linea(`ajustes: ${cuadros} cuadros en 3 s; ${porCuadro.toFixed(2)} ms de guion por cuadro con los seis personajes (objetivo <= 4 ms)`,
    porCuadro > 4);
  banco.errores(errores);
} finally {
  await cerrar();
}
banco.terminar();
