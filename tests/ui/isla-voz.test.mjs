// The keys and microphone panels in the island page, in Chromium under a fake clock: markers, which
// field takes the focus, saving and refusing a key, closing alone, the link, and the microphone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirIsla, emitir } from './fixtures/isla/ayuda.mjs';
import { llamadas, responder } from './arnes.mjs';

async function conIsla(respuestas, fn) {
  const r = await abrirIsla({ respuestas: { open_external: null, ...respuestas } });
  try {
    await fn(r.page);
    assert.deepEqual(r.errores.map(String), []);
  } finally {
    await r.cerrar();
  }
}

const filas = (page) => page.evaluate(() => $$('.vz-clave').map((f) => ({
  marca: $('.vz-marca', f).textContent, estado: $('.vz-estado', f).textContent, valor: $('input', f).value,
  guardar: !$('button', f).disabled, foco: document.activeElement === $('input', f),
})));

async function abrirClaves(page) {
  await emitir(page, 'isla-panel', { panel: 'clave', solo: true });
  await page.clock.runFor(50);
}

test('marcas y foco según las claves que hay; espacios no guardan', async () => {
  for (const [voz, web, foco] of [[false, false, 0], [true, false, 1], [true, true, 0]]) {
    await conIsla({ voz_hay_clave: voz, web_hay_clave: web }, async (page) => {
      await abrirClaves(page);
      const f = await filas(page);
      assert.deepEqual(f.map((x) => x.marca), [voz ? 'Guardada' : 'Falta', web ? 'Guardada' : 'Falta']);
      assert.deepEqual(f.map((x) => x.foco), [foco === 0, foco === 1]);
      if (foco !== 0) return;
      await page.keyboard.type('   ');
      await page.keyboard.press('Enter');
      assert.equal((await filas(page))[0].guardar, false);
      assert.equal((await llamadas(page)).some((l) => l.comando === 'voz_guardar_clave'), false);
    });
  }
});

test('una clave rechazada se queda; guardar la que faltaba cierra 2,2 s después; el enlace cierra y abre la página', async () => {
  await conIsla({ voz_hay_clave: false, web_hay_clave: true, voz_guardar_clave: { error: 'no vale' } }, async (page) => {
    await abrirClaves(page);
    await page.keyboard.type('AIza-mala');
    await page.keyboard.press('Enter');
    await page.clock.runFor(20);
    assert.deepEqual((await filas(page))[0], { marca: 'Falta', estado: 'Esa clave no funcionó. Revisa que esté completa.', valor: 'AIza-mala', guardar: true, foco: true });
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'ups');

    await responder(page, 'voz_guardar_clave', () => new Promise((r) => setTimeout(() => r(null), 500)));
    await page.evaluate(() => $('.vz-clave button').click());
    assert.equal((await filas(page))[0].estado, 'Comprobando…');
    assert.equal((await filas(page))[0].guardar, false);
    await page.clock.runFor(520);
    assert.deepEqual((await filas(page))[0], { marca: 'Guardada', estado: 'Lista. Mantén Win+Alt y háblale.', valor: '', guardar: false, foco: true });
    const args = (await llamadas(page)).filter((l) => l.comando === 'voz_guardar_clave').map((l) => l.args);
    assert.deepEqual(args, [{ clave: 'AIza-mala' }, { clave: 'AIza-mala' }]);
    await page.clock.runFor(2150);
    assert.equal(await page.evaluate(() => I.panel), 'clave');
    await page.clock.runFor(250);
    assert.equal(await page.evaluate(() => I.panel), null);

    await abrirClaves(page);
    await page.evaluate(() => $$('.vz-enlace')[1].click());
    await page.clock.runFor(200);
    assert.equal(await page.evaluate(() => I.panel), null);
    const abierta = (await llamadas(page)).filter((l) => l.comando === 'open_external').at(-1).args.target;
    assert.equal(new URL(abierta).protocol, 'https:');
  });
});

test('guardar una con la otra aún faltando deja el panel abierto', async () => {
  await conIsla({ voz_hay_clave: false, web_hay_clave: false, voz_guardar_clave: null }, async (page) => {
    await abrirClaves(page);
    await page.keyboard.type('buena');
    await page.keyboard.press('Enter');
    await page.clock.runFor(5000);
    assert.deepEqual([await page.evaluate(() => I.panel), (await filas(page)).map((f) => f.marca)], ['clave', ['Guardada', 'Falta']]);
  });
});

test('micrófono: activar asiente y cierra 0,6 s después; si falla avisa y deja reintentar', async () => {
  await conIsla({ voz_activar_microfono: { error: 'no' } }, async (page) => {
    await emitir(page, 'isla-aviso', { tipo: 'microfono' });
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => $('.page-microfono .vz-texto').textContent),
      'Tu micrófono está silenciado en el sistema, por eso no te oigo.');
    await page.evaluate(() => $('.page-microfono button').click());
    await page.clock.runFor(20);
    assert.deepEqual(await page.evaluate(() => [$('.qtoast')?.textContent, $('.page-microfono button').disabled, Isla.kuvo.gestoActual]),
      ['No pude activarlo: hazlo desde la configuración de sonido.', false, 'ups']);
    await responder(page, 'voz_activar_microfono', null);
    await page.evaluate(() => $('.page-microfono button').click());
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'asentir');
    await page.clock.runFor(570);
    assert.equal(await page.evaluate(() => I.panel), 'microfono');
    await page.clock.runFor(200);
    assert.equal(await page.evaluate(() => I.panel), null);
  });
});
