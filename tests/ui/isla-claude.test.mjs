// Claude on the island, in Chromium under a fake clock: the working pill, the permission and
// question cards, their queue, and that only a click answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirIsla, paginasDePrueba, emitir } from './fixtures/isla/ayuda.mjs';
import { llamadas } from './arnes.mjs';

async function conIsla(fn) {
  const r = await abrirIsla({ respuestas: { claude_estado: null, claude_permiso: null, claude_responder: null, claude_mostrar: null } });
  try {
    await fn(r.page);
    assert.deepEqual(r.errores.map(String), []);
  } finally {
    await r.cerrar();
  }
}

const tarjeta = (page) => page.evaluate(() => ({
  modo: modo(),
  titulo: $('#permiso .cab b').textContent,
  linea: $('#permiso .cab small').textContent,
  pregunta: $('#permiso').classList.contains('es-pregunta'),
  opciones: $$('#permiso .opciones button').map((b) => b.textContent + (b.classList.contains('on') ? '*' : '') + (b.disabled ? '!' : '')),
}));
const clic = (page, sel) => page.evaluate((s) => $(s).click(), sel);
const hechas = async (page, comando) => (await llamadas(page)).filter((l) => l.comando === comando).map((l) => l.args);

test('la píldora: proyecto y cuántos más, la lista en el título; vacía se va; oculta solo con el puntero', async () => {
  await conIsla(async (page) => {
    assert.equal((await hechas(page, 'claude_estado')).length, 1);
    await emitir(page, 'claude-estado', {
      icono: null, trabajando: [{ proyecto: 'web', haciendo: 'Editando Main.ts' }, { proyecto: 'api', haciendo: 'Pensando' }],
    });
    assert.deepEqual(await page.evaluate(() => [modo(), $('#claude .txt').textContent, $('#claude').title, $('#claude .ico').textContent]),
      ['claude', 'web y 1 más', 'Claude: web, editando main.ts; api, pensando', 'C']);
    await clic(page, '#claude');
    assert.equal((await hechas(page, 'claude_mostrar')).length, 1);
    await emitir(page, 'isla-alternar');
    assert.equal(await page.evaluate(() => modo()), 'oculta');
    await emitir(page, 'claude-estado', { trabajando: [] });
    await emitir(page, 'isla-alternar');
    assert.deepEqual(await page.evaluate(() => [modo(), I.claude]), ['kuvo', null]);
  });
});

test('permisos en cola: se ven aun oculta, (+1), Y y N por clic, el fin de otro baja la cuenta, y una tecla no aprueba', async () => {
  await conIsla(async (page) => {
    await emitir(page, 'isla-alternar');
    const pedir = (id, proyecto) => emitir(page, 'claude-permiso', { id, icono: null, proyecto, titulo: 'Ejecutar', detalle: 'rm -rf build' });
    await pedir(1, 'web');
    await pedir(2, 'api');
    await pedir(3, 'cli');
    assert.deepEqual(await tarjeta(page), { modo: 'permiso', titulo: 'Ejecutar', linea: 'web (+2)', pregunta: false, opciones: [] });
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'saludar');
    await emitir(page, 'claude-permiso-fin', { id: 99 });
    await emitir(page, 'claude-permiso-fin', { id: 2 });
    assert.equal((await tarjeta(page)).linea, 'web (+1)');

    // Keys approve nothing, even with a card button focused.
    await page.focus('#permiso .si');
    for (const k of ['y', 'Y', 'n']) await page.keyboard.press(k);
    assert.deepEqual(await hechas(page, 'claude_permiso'), []);

    await clic(page, '#permiso .si');
    assert.deepEqual((await tarjeta(page)).linea, 'cli');
    await clic(page, '#permiso .no');
    assert.deepEqual(await hechas(page, 'claude_permiso'), [{ id: 1, permitir: true }, { id: 3, permitir: false }]);
    assert.equal(await page.evaluate(() => modo()), 'oculta');
    await emitir(page, 'claude-permiso-fin', { id: 3 });
    assert.equal(await page.evaluate(() => I.permisos.length), 0);
  });
});

test('preguntas: dos de una opción en un solo envío; varias con «Listo» en el orden de las opciones; detrás de un panel', async () => {
  await conIsla(async (page) => {
    const op = (etiqueta, descripcion) => ({ etiqueta, descripcion });
    await emitir(page, 'claude-permiso', {
      id: 7, proyecto: 'web', preguntas: [
        { pregunta: '¿Base?', cabecera: 'x', opciones: [op('SQL', 'relacional'), op('Nada')], varias: false },
        { pregunta: '__proto__', opciones: [op('Sí'), op('No')], varias: false },
      ],
    });
    assert.deepEqual(await tarjeta(page),
      { modo: 'permiso', titulo: 'Claude te pregunta (1 de 2)', linea: 'web', pregunta: true, opciones: ['SQLrelacional', 'Nada'] });
    await clic(page, '#permiso .op[data-i="0"]');
    assert.equal((await tarjeta(page)).titulo, 'Claude te pregunta (2 de 2)');
    assert.deepEqual(await hechas(page, 'claude_responder'), []);
    await clic(page, '#permiso .op[data-i="1"]');
    // Read as JSON inside the page, as the bridge sends it: a question text is only ever a key.
    assert.equal(await page.evaluate(() => JSON.stringify(__pruebas__.llamadas.filter((l) => l.comando === 'claude_responder').map((l) => l.args))),
      '[{"id":7,"respuestas":{"¿Base?":"SQL","__proto__":"No"}}]');

    // Waits behind a panel; shows over the typing box.
    await paginasDePrueba(page);
    await emitir(page, 'isla-panel', { panel: 'notes', solo: true });
    await emitir(page, 'claude-permiso', {
      id: 8, proyecto: 'api', preguntas: [{ pregunta: '¿Cuáles?', opciones: [op('A'), op('B'), op('C')], varias: true }],
    });
    assert.equal(await page.evaluate(() => modo()), 'panel');
    await page.evaluate(() => cerrarPanel());
    await page.clock.runFor(200);
    assert.deepEqual(await tarjeta(page),
      { modo: 'permiso', titulo: 'Claude te pregunta', linea: 'api', pregunta: true, opciones: ['A', 'B', 'C', 'Listo!'] });
    await emitir(page, 'isla-escribir');
    assert.equal(await page.evaluate(() => modo()), 'permiso');
    await clic(page, '#permiso .listo');
    await clic(page, '#permiso .op[data-i="1"]');
    await clic(page, '#permiso .op[data-i="0"]');
    await clic(page, '#permiso .op[data-i="2"]');
    await clic(page, '#permiso .op[data-i="2"]');
    assert.deepEqual((await tarjeta(page)).opciones, ['A*', 'B*', 'C', 'Listo']);
    await clic(page, '#permiso .listo');
    assert.deepEqual((await hechas(page, 'claude_responder')).at(-1), { id: 8, respuestas: { '¿Cuáles?': ['A', 'B'] } });
    assert.equal(await page.evaluate(() => modo()), 'escribir');
  });
});
