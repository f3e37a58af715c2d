// The power panel in Chromium over the fake bridge and the fake clock: lock and suspend at once,
// restart and shut down through their bubble (focus on the confirming button, Enter, Escape), the
// arrows with and without a bubble, and a refused action that only plays on the character.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { conPanel, teclas } from './fixtures/paneles-listas.mjs';
import { guardarCaptura, llamadas, responder } from './arnes.mjs';

const RESPUESTAS = { power_action: null };
const acciones = async (page) => (await llamadas(page)).filter((l) => l.comando === 'power_action').map((l) => l.args.key);
const estado = (page) => page.evaluate(() => ({
  panel: I.panel, cerrando: I.cerrando, burbuja: $('.qburbuja b')?.textContent ?? null,
  foco: document.activeElement === document.body ? null : document.activeElement?.textContent ?? null,
}));
const boton = (key) => `.pw-btn[data-key="${key}"]`;

test('bloquear y suspender cierran el panel y actúan sin burbuja', async () => {
  for (const key of ['lock', 'sleep']) {
    await conPanel('power', RESPUESTAS, async (page) => {
      assert.deepEqual(await page.evaluate(() => $$('.pw-btn').map((b) => b.textContent)), ['Bloquear', 'Suspender', 'Reiniciar', 'Apagar']);
      await page.click(boton(key));
      const e = await estado(page);
      assert.equal(e.burbuja, null);
      assert.equal(e.cerrando, true);
      await page.clock.runFor(50);
      assert.deepEqual(await acciones(page), [key]);
      assert.notEqual(await page.evaluate(() => Isla.kuvo.gestoActual), 'error');
    });
  }
});

test('apagar: la burbuja pregunta, el botón rojo tiene el foco, Enter apaga; Escape cierra la burbuja y luego el panel', async () => {
  await conPanel('power', RESPUESTAS, async (page) => {
    await page.click(boton('shutdown'));
    await page.clock.runFor(40);
    assert.deepEqual(await estado(page), { panel: 'power', cerrando: false, burbuja: '¿Apagar el equipo?', foco: 'Apagar' });
    assert.equal(await page.evaluate(() => $('.pw-confirma p').textContent), 'Se cerrarán tus apps y el equipo se apagará.');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('pw-si')), true);
    await guardarCaptura(page, 'energia-burbuja', { clip: { x: 0, y: 0, width: 1120, height: 360 } });
    await teclas(page, 'Escape');
    assert.deepEqual(await estado(page), { panel: 'power', cerrando: false, burbuja: null, foco: null });
    await teclas(page, 'Escape');
    assert.equal((await estado(page)).cerrando, true);
    assert.deepEqual(await acciones(page), []);
  });
  await conPanel('power', RESPUESTAS, async (page) => {
    await page.click(boton('shutdown'));
    await page.clock.runFor(40);
    await teclas(page, 'Enter');
    await page.clock.runFor(50);
    assert.deepEqual(await acciones(page), ['shutdown']);
    assert.equal((await estado(page)).cerrando, true);
  });
});

test('reiniciar dos veces abre y cierra su burbuja; apagar con ella abierta la lleva a apagar; Cancelar la cierra', async () => {
  await conPanel('power', RESPUESTAS, async (page) => {
    await page.click(boton('restart'));
    assert.equal((await estado(page)).burbuja, '¿Reiniciar el equipo?');
    assert.equal(await page.evaluate(() => getComputedStyle($('.pw-si')).backgroundColor), 'rgb(255, 162, 76)');
    await page.click(boton('restart'));
    assert.equal((await estado(page)).burbuja, null);
    await page.click(boton('restart'));
    await page.click(boton('shutdown'));
    // Until the notch has grown to hold the bubble, the island takes the pointer.
    await page.clock.runFor(800);
    assert.equal((await estado(page)).burbuja, '¿Apagar el equipo?');
    assert.equal(await page.evaluate(() => getComputedStyle($('.pw-si')).backgroundColor), 'rgb(255, 111, 97)');
    await page.click('.pw-confirma .qbtn:not(.pw-si)');
    assert.deepEqual([(await estado(page)).burbuja, (await estado(page)).panel], [null, 'power']);
    assert.deepEqual(await acciones(page), []);
  });
});

test('las flechas: desde ninguno, con vuelta, y quietas con una burbuja abierta', async () => {
  await conPanel('power', RESPUESTAS, async (page) => {
    const foco = () => page.evaluate(() => document.activeElement?.dataset.key ?? null);
    for (const [teclasPulsadas, esperado] of [
      [['ArrowRight'], 'sleep'],
      [['ArrowRight', 'ArrowRight'], 'shutdown'],
      [['ArrowRight'], 'lock'],
      [['ArrowLeft'], 'shutdown'],
    ]) {
      await teclas(page, ...teclasPulsadas);
      assert.equal(await foco(), esperado);
    }
    await page.evaluate(() => document.activeElement.blur());
    await teclas(page, 'ArrowLeft');
    assert.equal(await foco(), 'shutdown');
    // Focused from the keyboard: the inset white ring, no outline.
    const anillo = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [s.outlineStyle, s.boxShadow.includes('rgba(255, 255, 255, 0.8)')];
    });
    assert.deepEqual(anillo, ['none', true]);
    await guardarCaptura(page, 'energia-foco', { clip: { x: 0, y: 0, width: 1120, height: 260 } });
    await page.click(boton('restart'));
    await page.clock.runFor(40);
    await teclas(page, 'ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('pw-si')), true);
  });
});

test('una acción rechazada solo hace el gesto de error', async () => {
  await conPanel('power', { power_action: { error: 'el sistema no dejó apagar' } }, async (page) => {
    await page.click(boton('shutdown'));
    await page.clock.runFor(800);
    await page.click('.pw-si');
    await page.clock.runFor(300);
    assert.deepEqual(await acciones(page), ['shutdown']);
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'error');
    assert.equal(await page.evaluate(() => $('.qtoast')), null);
    await responder(page, 'power_action', null);
  });
});
