// The island's small windows in headless Chromium: the typing box's first frame with the field
// focused after isla-escribir, marcarTexto per key, a notice and a card repaint (script time and
// layouts over CDP), the keys panel's first frame, and an overlay frame with 5,000 live cells.
// Run: node bench/ui/senales.mjs
import { abrirPagina } from '../../tests/ui/arnes.mjs';
import { BASE } from '../../tests/ui/fixtures/isla/ayuda.mjs';
import { contadores, mediana, primerCuadro, resultados } from './comun.mjs';

const banco = resultados();

{
  const { page, contexto, errores, cerrar } = await abrirPagina('isla.html', {
    ancho: 1120, alto: 700, respuestas: { ...BASE, voz_hay_clave: false, web_hay_clave: false, claude_estado: null },
  });
  const metricas = await contadores(contexto, page);
  try {
    await page.waitForFunction(() => typeof I === 'object' && Number.isFinite(I.visto));
    await page.waitForTimeout(500);

    const abrir = [];
    for (let i = 0; i < 10; i++) {
      abrir.push(await page.evaluate(async () => {
        const t0 = performance.now();
        window.__pruebas__.emitir('isla-escribir');
        while (document.activeElement !== $('#texto')) await new Promise((r) => setTimeout(r, 1));
        await new Promise((r) => requestAnimationFrame(() => r()));
        const t = performance.now() - t0;
        cerrarEscribir();
        await new Promise((r) => setTimeout(r, 300));
        return t;
      }));
    }
    // The box waits 60 ms before focusing the field; the target counts the page's work past it.
    banco.linea(`caja de escribir: campo con foco y primer cuadro a ${mediana(abrir).toFixed(1)} ms (mediana) de isla-escribir (objetivo < 110 ms: el panel y el foco)`,
      mediana(abrir) >= 50 + 60);

    const porTecla = await page.evaluate(async () => {
      window.__pruebas__.emitir('isla-escribir');
      await new Promise((r) => setTimeout(r, 150));
      const campo = $('#texto');
      const n = 400;
      const t0 = performance.now();
      for (let i = 0; i < n; i++) {
        campo.value += 'abcdefghij'[i % 10];
        marcarTexto();
      }
      const t = (performance.now() - t0) / n;
      campo.value = '';
      cerrarEscribir();
      return t;
    });
    banco.linea(`marcarTexto: ${porTecla.toFixed(3)} ms por tecla (objetivo < 0,3 ms)`, porTecla >= 0.3);

    const repintar = async (nombre, fn) => {
      await page.waitForTimeout(300);
      const antes = await metricas();
      const t = await page.evaluate(fn);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      const despues = await metricas();
      const n = 50;
      banco.linea(`${nombre}: ${(t / n).toFixed(3)} ms de guion por repintado; ${((despues.LayoutCount - antes.LayoutCount) / n).toFixed(2)} disposiciones (objetivo < 1 ms)`,
        t / n >= 1);
    };
    await repintar('aviso', () => {
      const t0 = performance.now();
      for (let i = 0; i < 50; i++) aviso({ icono: null, titulo: 'Aplicación ' + i, detalle: 'abriendo' }, 2600);
      return performance.now() - t0;
    });
    await repintar('tarjeta', () => {
      I.permisos.push({ id: 1, proyecto: 'web', preguntas: [{ pregunta: '¿Cuál?', opciones: [{ etiqueta: 'A', descripcion: 'uno' }, { etiqueta: 'B' }], varias: true }] });
      const t0 = performance.now();
      for (let i = 0; i < 50; i++) pintarPermiso();
      return performance.now() - t0;
    });
    await page.evaluate(() => { I.permisos = []; aviso(null); });

    const clave = await primerCuadro(page, 'isla-aviso', { tipo: 'clave' }, 10);
    banco.linea(`panel de claves: primer cuadro a ${mediana(clave).toFixed(1)} ms (mediana; objetivo < 50 ms)`, mediana(clave) >= 50);
    banco.errores(errores);
  } finally {
    await cerrar();
  }
}

{
  const { page, errores, cerrar } = await abrirPagina('rodear.html', { ancho: 1280, alto: 800 });
  try {
    await page.waitForFunction(() => typeof celdas === 'object');
    const r = await page.evaluate(async () => {
      window.__pruebas__.emitir('rodear-empieza');
      for (let y = 20; celdas.size < 5000; y += 25) {
        for (let x = 20; x < 1260 && celdas.size < 5000; x += 2) sello(x, y);
      }
      puntos.push({ x: 20, y: 20 }, { x: 600, y: 400 });
      const tiempos = [];
      for (let i = 0; i < 60; i++) {
        const t0 = performance.now();
        cancelAnimationFrame(raf);
        cuadro(performance.now());
        tiempos.push(performance.now() - t0);
        await new Promise((res) => setTimeout(res, 0));
      }
      const vivas = celdas.size;
      window.__pruebas__.emitir('rodear-fin', { x: 0, y: 0, w: 1280, h: 800 });
      await new Promise((res) => setTimeout(res, 600));
      let pedidos = 0;
      const raf0 = window.requestAnimationFrame;
      window.requestAnimationFrame = (f) => { pedidos++; return raf0(f); };
      await new Promise((res) => setTimeout(res, 500));
      window.requestAnimationFrame = raf0;
      return { tiempos, vivas, pedidos, raf };
    });
    const p50 = mediana(r.tiempos);
    banco.linea(`rodear: cuadro con ${r.vivas} celdas vivas, guion ${p50.toFixed(2)} ms (mediana); tras el final ${r.pedidos} cuadros pedidos (objetivo: guion < 4 ms y ninguno tras el final)`,
      p50 >= 4 || r.pedidos > 0 || r.raf !== 0);
    banco.errores(errores);
  } finally {
    await cerrar();
  }
}
banco.terminar();
