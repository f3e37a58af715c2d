// The island's typing box in Chromium under a fake clock: opening and closing, sending, the typed
// history and its arrows, Escape, the 3 s hold after a send, and bad stored history.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { paginasDePrueba, cuenta, emitir } from './fixtures/isla/ayuda.mjs';
import { llamadas, responder } from './arnes.mjs';
import { conIsla } from './ayudas.mjs';

const estado = (page) => page.evaluate(() => ({
  modo: modo(), abierto: I.escribiendo, valor: $('#texto').value, foco: document.activeElement === $('#texto'),
  conTexto: $('#escribir').classList.contains('con-texto'), recuerdo: I.recuerdo,
}));
const historial = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('isla.escritos')));

async function abrir(page) {
  await emitir(page, 'isla-escribir');
  await page.clock.runFor(80);
}

test('abrir, enviar, historial sin duplicados, flechas y los dos Escape', async () => {
  await conIsla({}, async (page) => {
    await abrir(page);
    assert.deepEqual(await estado(page), { modo: 'escribir', abierto: true, valor: '', foco: true, conTexto: false, recuerdo: -1 });
    const antes = (await llamadas(page)).map((l) => l.comando);
    assert.ok(antes.includes('isla_foco') && antes.includes('isla_panel_abierto'));

    // Spaces only: no button, nothing sent or stored.
    await page.keyboard.type('   ');
    await page.keyboard.press('Enter');
    assert.equal((await estado(page)).conTexto, false);
    assert.equal(await cuenta(page, 'voz_escribir'), 0);
    assert.equal(await historial(page), null);

    await page.keyboard.press('Escape');
    for (const t of ['hola', 'adiós', 'hola']) {
      if (!(await estado(page)).abierto) await abrir(page);
      await page.keyboard.type(`  ${t} `);
      assert.equal((await estado(page)).conTexto, true);
      await page.keyboard.press('Enter');
      const e = await estado(page);
      assert.equal(e.abierto, false);
      assert.equal(e.valor, '');
    }
    const enviados = (await llamadas(page)).filter((l) => l.comando === 'voz_escribir').map((l) => l.args.texto);
    assert.deepEqual(enviados, ['hola', 'adiós', 'hola']);
    assert.deepEqual(await historial(page), ['hola', 'adiós']);
    assert.equal(await cuenta(page, 'isla_soltar_foco'), 3);

    // Typed by hand: the arrows move the caret; after Escape empties the field they walk the history.
    await abrir(page);
    await page.keyboard.type('abc');
    await page.keyboard.press('ArrowUp');
    assert.equal((await estado(page)).valor, 'abc');
    await page.keyboard.press('Escape');
    assert.deepEqual([(await estado(page)).valor, (await estado(page)).abierto], ['', true]);
    const pasos = [['ArrowUp', 'hola', 0], ['ArrowUp', 'adiós', 1], ['ArrowUp', 'adiós', 1], ['ArrowDown', 'hola', 0], ['ArrowDown', '', -1]];
    for (const [tecla, valor, recuerdo] of pasos) {
      await page.keyboard.press(tecla);
      const e = await estado(page);
      assert.deepEqual([e.valor, e.recuerdo], [valor, recuerdo], tecla);
    }
    // Editing a recalled entry makes the arrows move the caret again.
    await page.keyboard.press('ArrowUp');
    await page.keyboard.type('!');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual([(await estado(page)).valor, (await estado(page)).recuerdo], ['hola!', -1]);
    // Typed text survives closing and comes back on opening.
    await emitir(page, 'isla-escribir');
    assert.equal((await estado(page)).abierto, false);
    await abrir(page);
    assert.equal((await estado(page)).valor, 'hola!');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    assert.equal((await estado(page)).abierto, false);

    // Nothing past 2000 characters gets in, typed or pasted.
    await abrir(page);
    await page.keyboard.insertText('x'.repeat(2100));
    assert.equal((await estado(page)).valor.length, 2000);
  });
});

test('el historial guarda 30 sin repetir; lo que no es una lista JSON se lee vacío', async () => {
  await conIsla({}, async (page) => {
    await page.evaluate(() => { for (let i = 1; i <= 31; i++) preguntar('t' + i); });
    const h = await historial(page);
    assert.equal(h.length, 30);
    assert.deepEqual([h[0], h.at(-1)], ['t31', 't2']);
    const casos = ['no es json', '{"a":1}', '"hola"', 'null', '[1, "x", null]'];
    const leidos = await page.evaluate((casos) => casos.map((c) => {
      localStorage.setItem('isla.escritos', c);
      return leerEscritos();
    }), casos);
    assert.deepEqual(leidos, [[], [], [], [], ['x']]);
  });
});

test('tras enviar la isla no se oculta hasta que la orden acaba, llega una actividad o pasan 3 s; un rechazo hace «ups»', async () => {
  await conIsla({ respuestas: { voz_escribir: () => new Promise(() => {}) } }, async (page) => {
    await emitir(page, 'isla-alternar');
    assert.equal((await estado(page)).modo, 'oculta');
    await page.evaluate(() => Isla.preguntar('qué hora es'));
    assert.equal((await estado(page)).modo, 'activa');
    await page.clock.runFor(2990);
    assert.equal((await estado(page)).modo, 'activa');
    await page.clock.runFor(20);
    assert.equal((await estado(page)).modo, 'oculta');
    // An activity ends the hold at once.
    await page.evaluate(() => Isla.preguntar('otra'));
    await emitir(page, 'isla-actividad', { actividad: null });
    assert.equal((await estado(page)).modo, 'oculta');
    // A rejected call ends it too, with "ups".
    await responder(page, 'voz_escribir', { error: 'sin clave' });
    await page.evaluate(() => Isla.preguntar('y ahora'));
    await page.clock.runFor(30);
    assert.deepEqual(await page.evaluate(() => [modo(), Isla.kuvo.gestoActual]), ['oculta', 'ups']);
  });
});

test('no se abre dictando; con un panel abierto lo cierra sin devolver el foco y abre 180 ms después; un clic fuera no devuelve el foco', async () => {
  await conIsla({}, async (page) => {
    await emitir(page, 'isla-actividad', { actividad: 'dictando' });
    await emitir(page, 'isla-escribir');
    assert.equal((await estado(page)).abierto, false);
    await emitir(page, 'isla-actividad', { actividad: null });

    await paginasDePrueba(page);
    await emitir(page, 'isla-panel', { panel: 'notes', solo: true });
    await page.clock.runFor(50);
    const soltar = await cuenta(page, 'isla_soltar_foco');
    await emitir(page, 'isla-escribir');
    await page.clock.runFor(170);
    assert.equal((await estado(page)).abierto, false);
    await page.clock.runFor(20);
    assert.deepEqual([(await estado(page)).modo, await cuenta(page, 'isla_soltar_foco')], ['escribir', soltar]);

    await emitir(page, 'isla-fuera');
    assert.deepEqual([(await estado(page)).abierto, await cuenta(page, 'isla_soltar_foco')], [false, soltar]);
  });
});
