// The region overlay in Chromium under a fake clock: stamps, filling between points, dimming to the
// floor, points outside a capture, the ending, resizes and the device pixel ratio.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPagina, emitir, pausarReloj } from './arnes.mjs';

async function conRodear(opciones, fn) {
  const r = await abrirPagina('rodear.html', { ancho: 400, alto: 300, reloj: true, ...opciones });
  try {
    await r.page.waitForFunction(() => typeof celdas === 'object');
    // From here frames run only with runFor.
    await pausarReloj(r.page);
    await fn(r.page);
    assert.deepEqual(r.errores.map(String), []);
  } finally {
    await r.cerrar();
  }
}

const leer = (page) => page.evaluate(() => ({ n: celdas.size, max: Math.max(0, ...celdas.values()), raf, puntos: puntos.length }));

test('un punto enciende un parche redondo con el centro más brillante; 40 px se rellenan con 20 sellos', async () => {
  await conRodear({}, async (page) => {
    await emitir(page, 'rodear-punto', [100, 100]);
    assert.equal((await leer(page)).n, 0, 'antes de empezar se ignora');
    await emitir(page, 'rodear-empieza');
    await emitir(page, 'rodear-punto', [102.5, 102.5]);
    const r = await page.evaluate(() => {
      const lejos = [...celdas.keys()].filter((k) => {
        const [i, j] = k.split(',').map(Number);
        return Math.hypot((i + 0.5) * 5 - 102.5, (j + 0.5) * 5 - 102.5) >= 11;
      });
      return { centro: celdas.get('20,20'), max: Math.max(...celdas.values()), n: celdas.size, lejos: lejos.length };
    });
    assert.deepEqual([r.centro, r.max, r.lejos], [1, 1, 0]);
    assert.ok(r.n >= 12 && r.n <= 21, String(r.n));
    const sellos = await page.evaluate(() => {
      const hechos = [];
      const original = sello;
      window.sello = (x, y) => { hechos.push([x, y]); original(x, y); };
      window.__pruebas__.emitir('rodear-punto', [142.5, 102.5]);
      window.sello = original;
      return hechos;
    });
    assert.equal(sellos.length, 20);
    assert.deepEqual([sellos[0], sellos.at(-1)], [[104.5, 102.5], [142.5, 102.5]]);
  });
});

test('en reposo los puntos bajan a 0,32 y se quedan; al terminar se apagan en 380 ms y no piden más cuadros', async () => {
  await conRodear({}, async (page) => {
    await emitir(page, 'rodear-empieza');
    await emitir(page, 'rodear-punto', [50, 50]);
    const bajos = await page.evaluate(() => [...celdas].filter(([, v]) => v <= 0.32));
    await page.clock.runFor(4000);
    const r = await page.evaluate((bajos) => ({
      max: Math.max(...celdas.values()), iguales: bajos.every(([k, v]) => celdas.get(k) === v || (v < 0.03 && !celdas.has(k))),
      sinMin: [...celdas.values()].every((v) => v >= 0.03), raf,
    }), bajos);
    assert.ok(Math.abs(r.max - 0.32) < 1e-9, String(r.max));
    assert.deepEqual([r.iguales, r.sinMin, r.raf !== 0], [true, true, true]);

    await emitir(page, 'rodear-fin', { x: 0, y: 0, w: 400, h: 300 });
    await emitir(page, 'rodear-punto', [200, 200]);
    assert.equal((await leer(page)).puntos, 1, 'tras el fin se ignora');
    await page.clock.runFor(200);
    assert.ok((await leer(page)).n > 0);
    await page.clock.runFor(300);
    assert.deepEqual([(await leer(page)).n, (await leer(page)).raf], [0, 0]);
    await page.clock.runFor(1000);
    assert.equal((await leer(page)).raf, 0);
    // A new capture clears everything at once.
    await emitir(page, 'rodear-empieza');
    assert.deepEqual(await page.evaluate(() => [puntos.length, celdas.size, fin, activo]), [0, 0, null, true]);
  });
});

test('a 1,5 de densidad el lienzo es nítido y del mismo tamaño en la página; un cambio de tamaño lo rehace', async () => {
  await conRodear({ escala: 1.5 }, async (page) => {
    assert.deepEqual(await page.evaluate(() => [$('#c').width, $('#c').height, $('#c').style.width, ctx.getTransform().a]),
      [600, 450, '400px', 1.5]);
    await emitir(page, 'rodear-empieza');
    await emitir(page, 'rodear-punto', [50, 50]);
    await page.setViewportSize({ width: 500, height: 300 });
    await page.clock.runFor(50);
    assert.deepEqual(await page.evaluate(() => [$('#c').width, celdas.size > 0]), [750, true]);
  });
});
