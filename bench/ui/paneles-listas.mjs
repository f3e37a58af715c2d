// The clipboard, notes and apps panels in headless Chromium, over a fake bridge that answers at once:
// each panel from `isla-panel` to its first frame with content; the clipboard with 1,000 entries (a
// quarter of them pictures): a filter and a search redraw, an unchanged 4 s reload, and scrolling top
// to bottom while thumbnails arrive (long tasks); the apps panel from a keystroke to the redrawn list
// of 30 results.
// Run: node bench/ui/paneles-listas.mjs
import { abrirPagina } from '../../tests/ui/arnes.mjs';
import { BASE } from '../../tests/ui/fixtures/isla/ayuda.mjs';
import { mediana, resultados } from './comun.mjs';

const FOTO = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="36"><rect width="64" height="36" fill="#5aaef7"/></svg>');

// Built inside the page (answers travel as source text): 1,000 entries, every fourth a picture.
const respuestas = {
  ...BASE,
  clip_list: () => {
    window.__clip__ ??= Array.from({ length: 1000 }, (_, i) => {
      const creado = new Date(Date.now() - i * 3_600_000);
      const p = (n) => String(n).padStart(2, '0');
      const created = `${creado.getFullYear()}-${p(creado.getMonth() + 1)}-${p(creado.getDate())}T${p(creado.getHours())}:${p(creado.getMinutes())}:00`;
      return i % 4 === 3
        ? { id: i + 1, kind: 'image', text: '', long: true, pinned: false, w: 1920, h: 1080, created }
        : { id: i + 1, kind: i % 4 === 1 ? 'link' : 'text', text: `entrada ${i} ` + 'texto copiado '.repeat(i % 9 + 1), long: false, pinned: i < 3, created };
    });
    return { items: window.__clip__, keep: 30, history: true };
  },
  clip_thumb: null,
  notas_lista: () => Array.from({ length: 300 }, (_, i) => ({
    id: i + 1, creada: new Date(Date.now() - i * 7_200_000).toISOString().slice(0, 19), origen: ['voz', 'llamada', 'kuvo'][i % 3],
    estado: 'lista', duracion: 30 + i, titulo: `Nota ${i}`, resumen: '', texto: 'palabras de la nota '.repeat(20), fragmento: '',
  })),
  notas_leer: null,
  llamada_estado: { grabando: false, id: null, segundos: 0 },
  modelos_estado: { estado: 'listo', fraccion: 1, mb: 640, error: '' },
  apps_home: () => {
    const todas = Array.from({ length: 300 }, (_, i) => ({ kind: 'app', id: `app${i}.desktop`, title: `Programa ${i}`, game: i % 20 === 0, starred: i < 4 }));
    return { starred: todas.slice(0, 4), recent: todas.slice(4, 10), all: todas };
  },
  apps_search: (a) => {
    window.__marca__?.();
    return { items: Array.from({ length: 30 }, (_, i) => ({ kind: 'app', id: `r${i}.desktop`, title: `${a.query} ${i}`, game: false, starred: false })) };
  },
  files_search: { items: [] },
  app_icons: (a) => Object.fromEntries(a.items.map((i) => [`${i.kind}:${i.id}`, null])),
};

const { page, errores, cerrar } = await abrirPagina('isla.html', { ancho: 1120, alto: 700, respuestas });
const banco = resultados();

try {
  await page.waitForFunction(() => typeof I === 'object' && Number.isFinite(I.visto));
  await page.waitForTimeout(600);
  await page.evaluate((foto) => {
    window.__pruebas__.respuestas.clip_thumb = () => foto;
    // Runs `fn` once the answer being given now has been taken up: the bridge answers within the same
    // task, and the page's continuation after its await runs a few microtasks later. Twenty levels of
    // microtasks are past it and still before any rendering.
    window.despues = (fn, n = 20) => queueMicrotask(() => (n ? window.despues(fn, n - 1) : fn()));
  }, FOTO);

  // From the request to the first animation frame that has the panel's rows.
  for (const [panel, fila] of [['clipboard', '.cb-row'], ['notes', '.cb-row'], ['apps', '.ap-row']]) {
    const ms = [];
    for (let i = 0; i < 9; i++) {
      ms.push(await page.evaluate(async ([panel, fila]) => {
        const t0 = performance.now();
        window.__pruebas__.emitir('isla-panel', { panel, solo: true });
        const t = await new Promise((listo) => {
          const mirar = () => ($(fila) ? listo(performance.now() - t0) : requestAnimationFrame(mirar));
          requestAnimationFrame(mirar);
        });
        cerrarPanel();
        await new Promise((r) => setTimeout(r, 400));
        return t;
      }, [panel, fila]));
    }
    banco.informe(`${panel}: montaje → primer cuadro con contenido (mediana de 9)`, mediana(ms), 50);
  }

  // The clipboard with its 1,000 entries open.
  await page.evaluate(() => window.__pruebas__.emitir('isla-panel', { panel: 'clipboard', solo: true }));
  await page.waitForFunction(() => $$('.cb-row').length === 1000);
  await page.waitForTimeout(500);
  const filtro = await page.evaluate(() => {
    const ms = [];
    for (let i = 0; i < 12; i++) {
      const chip = $$('.qchip[data-kind]')[i % 4];
      const t0 = performance.now();
      chip.click();
      ms.push(performance.now() - t0);
    }
    $('.qchip[data-kind="all"]').click();
    return ms;
  });
  banco.informe('portapapeles: redibujo al cambiar de filtro (guion, mediana de 12)', mediana(filtro), 16);
  const busqueda = await page.evaluate(() => {
    const campo = $('.cb-search input');
    const ms = [];
    for (const t of ['e', 'en', 'ent', 'entr', 'entrada 1', 'ima', '', 'texto', 'x', '', 'copiado', '']) {
      campo.value = t;
      const t0 = performance.now();
      campo.dispatchEvent(new Event('input'));
      ms.push(performance.now() - t0);
    }
    return ms;
  });
  banco.informe('portapapeles: redibujo al buscar (guion, mediana de 12)', mediana(busqueda), 16);

  // An unchanged reload: from the bridge's answer to the end of the page's work, less what the fake
  // bridge itself spends copying 1,000 entries.
  const recarga = await page.evaluate(async () => {
    // What the fake bridge spends on one answer: copying the 1,000 entries.
    const puente = [];
    for (let i = 0; i < 25; i++) {
      const t0 = performance.now();
      structuredClone(window.__clip__);
      puente.push(performance.now() - t0);
    }
    const total = [];
    const original = window.__pruebas__.respuestas.clip_list;
    for (let i = 0; i < 25; i++) {
      total.push(await new Promise((listo) => {
        window.__pruebas__.respuestas.clip_list = () => {
          const t0 = performance.now();
          despues(() => listo(performance.now() - t0));
          return original();
        };
      }));
    }
    window.__pruebas__.respuestas.clip_list = original;
    const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const redibujada = $$('.cb-row').length === 1000;
    return { puente: med(puente), total: med(total), redibujada };
  });
  console.log(`portapapeles: recarga sin cambios: ${recarga.total.toFixed(2)} ms en total, ${recarga.puente.toFixed(2)} ms del puente falso`);
  banco.informe('portapapeles: recarga sin cambios (página, medianas de 25)', Math.max(0, recarga.total - recarga.puente), 1);

  // Scrolling top to bottom while the pictures arrive: no task over 50 ms.
  const largas = await page.evaluate(async () => {
    const tareas = [];
    const obs = new PerformanceObserver((l) => tareas.push(...l.getEntries().map((e) => e.duration)));
    obs.observe({ type: 'longtask', buffered: false });
    const lista = $('.cb-list');
    while (lista.scrollTop + lista.clientHeight < lista.scrollHeight - 1) {
      lista.scrollTop += 240;
      await new Promise((r) => requestAnimationFrame(r));
    }
    await new Promise((r) => setTimeout(r, 300));
    obs.disconnect();
    return { tareas, fotos: $$('.cb-row img').length };
  });
  banco.linea(`portapapeles: desplazamiento de arriba abajo con ${largas.fotos} miniaturas llegando: ${largas.tareas.length} tareas de más de 50 ms (objetivo: 0)`,
    largas.tareas.length > 0);
  await page.evaluate(() => cerrarPanel());
  await page.waitForTimeout(400);

  // A keystroke in the apps panel, to the list of 30 results drawn (the answer comes at once).
  await page.evaluate(() => window.__pruebas__.emitir('isla-panel', { panel: 'apps', solo: true }));
  await page.waitForFunction(() => $$('.ap-row').length > 300);
  await page.waitForTimeout(300);
  const tecla = await page.evaluate(async () => {
    const campo = $('.ap-search input');
    const ms = [];
    for (const t of ['p', 'pr', 'pro', 'prog', 'progr', 'x', 'xy', 'q', 'qu', 'que', 'f', 'fi']) {
      ms.push(await new Promise((listo) => {
        let t0 = 0;
        window.__marca__ = () => despues(() => listo(performance.now() - t0));
        campo.value = t;
        t0 = performance.now();
        campo.dispatchEvent(new Event('input'));
      }));
      if ($$('.ap-row').length !== 31) throw new Error('la lista no tiene 30 resultados y la pregunta');
    }
    return ms;
  });
  banco.informe('apps: tecla → lista de 30 resultados redibujada (guion, mediana de 12)', mediana(tecla), 8);
  banco.errores(errores);
} finally {
  await cerrar();
}
banco.terminar();
