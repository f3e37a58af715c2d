// What the page benchmarks share: the figures' lines with their limits, the page's CDP counters,
// and the time from an event to the panel's first frame. Not a benchmark of its own.

export const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// One line per figure; the run fails (exit code 1) when any figure is past its limit or the page
// threw.
export function resultados() {
  let fallo = false;
  return {
    linea(texto, falla = false) {
      console.log(texto);
      if (falla) fallo = true;
    },
    // A time in ms against its limit; a time that is not a number fails too.
    informe(texto, valor, limite) {
      this.linea(`${texto}: ${valor.toFixed(2)} ms (límite ${limite} ms)`, !(valor <= limite));
    },
    errores(lista) {
      if (lista.length) this.linea(lista.map(String).join('\n'), true);
    },
    get fallo() {
      return fallo;
    },
    terminar() {
      process.exitCode = fallo ? 1 : 0;
    },
  };
}

// The renderer's performance counters (ScriptDuration, LayoutCount, RecalcStyleCount, ThreadTime…)
// by name, read over CDP.
export async function contadores(contexto, page) {
  const cdp = await contexto.newCDPSession(page);
  await cdp.send('Performance.enable');
  return async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
}

// Emits `evento` with `carga` `veces` times: the ms from each to the next animation frame, the
// panel closed and settled in between.
export async function primerCuadro(page, evento, carga, veces) {
  const ms = [];
  for (let i = 0; i < veces; i++) {
    ms.push(await page.evaluate(async ([evento, carga]) => {
      const t0 = performance.now();
      window.__pruebas__.emitir(evento, carga);
      await new Promise((r) => requestAnimationFrame(() => r()));
      const t = performance.now() - t0;
      cerrarPanel();
      await new Promise((r) => setTimeout(r, 400));
      return t;
    }, [evento, carga]));
  }
  return ms;
}
