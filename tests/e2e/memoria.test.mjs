// The island's web process over a day of use: panels opened and closed again and again (each one a
// restyle of the whole island) must not leave the process larger each time. What the restyles
// leave behind is memory WebKit only hands back under memory pressure, which its budget brings
// once the page's heap has grown about 15 MB past its resting size.
import { readFile } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { arrancar, hasta, medir, procesos } from './conductor.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const VUELTAS = 100;
// Without the budget the 100 openings leave about 35 MB behind; with it the heap grows at most to
// its threshold (about 15 MB over rest), and one look's interval of openings past it, before it is
// handed back.
const CRECIMIENTO_MB = 20;
// Longer than the web process's own look at its memory.
const ASENTAR_MS = 12_000;
// The settings panel draws the character in every colour, each cut out of its own 2 MB picture;
// the canvases the cutting goes through used to stay until a collection (32 to 36 MB in all, 18
// to 21 MB without them).
const AJUSTES_MB = 26;

// The web processes' own memory (anonymous and shared, by PSS), in MB.
async function propiaWeb(kuvo) {
  let kb = 0;
  for (const p of await procesos(kuvo.pid)) if (/WebProces/.test(p.nombre)) kb += (await medir(p.pid)).propia;
  return kb / 1024;
}

// The same after a full collection.
async function memoriaWeb(kuvo, isla) {
  await isla.mandar('Heap.gc', {}, 10_000);
  await esperar(1000);
  return propiaWeb(kuvo);
}

// The page opens and closes a panel itself, as the user's clicks do.
const abrirYCerrar = (veces) => `(async () => {
  const dormir = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < ${veces}; i++) {
    abrirPanel('power', true);
    await dormir(300);
    cerrarPanel();
    await dormir(300);
  }
  return true;
})()`;

describe('la memoria del proceso web', () => {
  let kuvo;
  let isla;

  before(async () => {
    kuvo = await arrancar();
    isla = await kuvo.pagina('isla');
    await hasta(isla, 'typeof I === "object" && Number.isFinite(I.visto)', 30_000);
  });

  after(async () => {
    await kuvo?.cerrar();
  });

  test('las páginas corren sin el nivel optimizador del motor de guiones', async () => {
    // What it compiles for every hot function stays: about 6.5 MB of the resting island.
    const web = (await procesos(kuvo.pid)).filter((p) => /WebProces/.test(p.nombre));
    assert.ok(web.length > 0, 'ningún proceso web');
    for (const p of web) {
      const entorno = (await readFile(`/proc/${p.pid}/environ`, 'utf8')).split('\0');
      assert.ok(entorno.includes('JSC_useDFGJIT=false'), `el proceso web ${p.pid} arrancó con el optimizador`);
    }
  });

  test('abrir y cerrar paneles una y otra vez no la deja crecer', async () => {
    await isla.evaluar(abrirYCerrar(5), 60_000);
    await esperar(ASENTAR_MS);
    const antes = await memoriaWeb(kuvo, isla);
    await isla.evaluar(abrirYCerrar(VUELTAS), 3 * VUELTAS * 1000);
    await hasta(isla, 'I.panel === null', 10_000);
    await esperar(ASENTAR_MS);
    const despues = await memoriaWeb(kuvo, isla);
    console.log(`memoria propia de los procesos web: ${antes.toFixed(1)} → ${despues.toFixed(1)} MB tras ${VUELTAS} paneles`);
    assert.ok(despues - antes < CRECIMIENTO_MB, `${(despues - antes).toFixed(1)} MB más tras ${VUELTAS} paneles`);
  });

  test('los ajustes abiertos no guardan los lienzos de recortar cada color', async () => {
    const antes = await memoriaWeb(kuvo, isla);
    await isla.entregar('isla-panel', { panel: 'settings', solo: true });
    await hasta(isla, 'I.panel === "settings" && document.querySelectorAll(".aj-kuvo").length === 5', 15_000);
    await esperar(2000);
    const abierto = await propiaWeb(kuvo);
    await isla.evaluar('(cerrarPanel(), true)');
    await hasta(isla, 'I.panel === null', 10_000);
    console.log(`memoria propia de los procesos web: ${antes.toFixed(1)} → ${abierto.toFixed(1)} MB con los ajustes abiertos`);
    assert.ok(abierto - antes < AJUSTES_MB, `${(abierto - antes).toFixed(1)} MB más con los ajustes abiertos`);
  });
});
