import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPagina, llamadas, emitir, FIXTURAS } from './arnes.mjs';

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
