import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { abrirPagina, llamadas, emitir, responder, esperarLlamada, guardarCaptura, pausarReloj, FIXTURAS, RAIZ_UI } from './arnes.mjs';

test('el puente falso lleva comandos y eventos entre la prueba y la página', async () => {
  const { page, errores, cerrar } = await abrirPagina('eco.html', {
    raiz: FIXTURAS,
    respuestas: { eco: { error: 'no hay eco' } },
  });
  try {
    await page.click('#enviar');
    await page.waitForFunction(() => document.getElementById('respuesta').textContent !== '');
    assert.equal(await page.textContent('#respuesta'), 'error: no hay eco');

    await page.evaluate(() => { window.__pruebas__.respuestas.eco = (a) => a.texto.toUpperCase(); });
    await page.fill('#texto', 'ñandú');
    await page.click('#enviar');
    await page.waitForFunction(() => document.getElementById('respuesta').textContent === 'ÑANDÚ');
    assert.deepEqual(await llamadas(page), [
      { comando: 'eco', args: { texto: 'hola' } },
      { comando: 'eco', args: { texto: 'ñandú' } },
    ]);

    // An event payload reaches the page as text, never as markup.
    await emitir(page, 'aviso', '<b>hola</b>');
    assert.equal(await page.textContent('#aviso'), '<b>hola</b>');
    assert.equal(await page.locator('#aviso b').count(), 0);
    assert.deepEqual(errores, []);
  } finally {
    await cerrar();
  }
});

test('la página no alcanza direcciones fuera de su origen', async () => {
  const { page, cerrar } = await abrirPagina('eco.html', { raiz: FIXTURAS });
  try {
    const resultado = await page.evaluate(() => fetch('https://ejemplo.invalid/').then(() => 'llegó', () => 'rechazado'));
    assert.equal(resultado, 'rechazado');
  } finally {
    await cerrar();
  }
});

test('respuestas guionizadas: funciones, promesas, errores y cambios durante la prueba', async () => {
  const { page, errores, cerrar } = await abrirPagina('eco.html', {
    raiz: FIXTURAS,
    respuestas: { eco: (a) => `${a.texto}!`, roto: () => { throw new Error('se rompió'); } },
  });
  try {
    await page.click('#enviar');
    assert.deepEqual(await esperarLlamada(page, 'eco'), { texto: 'hola' });
    await page.waitForFunction(() => document.getElementById('respuesta').textContent === 'hola!');
    assert.equal(await page.evaluate(() => invoke('roto').catch((e) => e)), 'Error: se rompió');
    assert.equal(await page.evaluate(() => invoke('nadie').catch((e) => e)), 'comando sin respuesta en la prueba: nadie');

    // An answer that waits until the test lets it go.
    await responder(page, 'eco', () => new Promise((listo) => { window.soltarEco = listo; }));
    await page.fill('#texto', 'espera');
    await page.click('#enviar');
    assert.deepEqual(await esperarLlamada(page, 'eco', { veces: 2 }), { texto: 'espera' });
    assert.equal(await page.textContent('#respuesta'), 'hola!');
    await page.evaluate(() => window.soltarEco({ error: 'tarde' }));
    await page.waitForFunction(() => document.getElementById('respuesta').textContent === 'error: tarde');

    await responder(page, 'eco', { valor: [1, 2] });
    assert.deepEqual(await page.evaluate(() => invoke('eco')), { valor: [1, 2] });
    assert.deepEqual(errores, []);
  } finally {
    await cerrar();
  }
});

test('el reloj falso gobierna temporizadores y cuadros de animación desde la carga', async () => {
  const inicio = Date.parse('2025-03-01T10:00:00Z');
  const { page, cerrar } = await abrirPagina('eco.html', { raiz: FIXTURAS, reloj: inicio });
  try {
    // A loaded machine can take longer than a second to get here: the moment is chosen ahead.
    const momento = await pausarReloj(page, { minimo: inicio + 1000 });
    const marcas = await page.evaluate(() => {
      window.marcas = [];
      setTimeout(() => window.marcas.push('tiempo'), 500);
      requestAnimationFrame(() => window.marcas.push('cuadro'));
      return [Date.now(), window.marcas.length];
    });
    assert.deepEqual(marcas, [momento, 0]);
    await page.waitForTimeout(700);
    assert.deepEqual(await page.evaluate(() => window.marcas), []);
    await page.clock.runFor(600);
    assert.deepEqual(await page.evaluate(() => window.marcas), ['cuadro', 'tiempo']);
  } finally {
    await cerrar();
  }
});

test('varias raíces en orden, sin salir de ellas', async () => {
  const { page, cerrar } = await abrirPagina('eco.html', { raiz: [RAIZ_UI, FIXTURAS] });
  try {
    const estados = await page.evaluate(() => Promise.all(
      ['comun.js', 'eco.html', 'no-existe.js', '/..%2F..%2Fpackage.json', '/..%2Farnes.mjs'].map((u) => fetch(u).then((r) => r.status))));
    assert.deepEqual(estados, [200, 200, 404, 404, 404]);
  } finally {
    await cerrar();
  }
});

test('guardarCaptura escribe un PNG en la carpeta de capturas', async () => {
  const carpeta = await mkdtemp(path.join(tmpdir(), 'kuvo-capturas-'));
  const antes = process.env.KUVO_CAPTURAS;
  process.env.KUVO_CAPTURAS = carpeta;
  const { page, cerrar } = await abrirPagina('eco.html', { raiz: FIXTURAS, ancho: 320, alto: 200 });
  try {
    const archivo = await guardarCaptura(page, 'eco');
    assert.equal(archivo, path.join(carpeta, 'eco.png'));
    const png = await readFile(archivo);
    assert.deepEqual([...png.subarray(1, 4)], [...Buffer.from('PNG')]);
    for (const malo of ['../fuera', 'a/b', '.oculta', '']) {
      await assert.rejects(guardarCaptura(page, malo), /nombre de captura no válido/);
    }
  } finally {
    await cerrar();
    if (antes === undefined) delete process.env.KUVO_CAPTURAS;
    else process.env.KUVO_CAPTURAS = antes;
    await rm(carpeta, { recursive: true, force: true });
  }
});
