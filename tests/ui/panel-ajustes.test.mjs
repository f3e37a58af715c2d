// The settings panel in the island page, in Chromium under a fake clock: colours marked by the
// change event, the place search's debounce and stale answers, the automatic place, the Escape
// chain, the voice list, Claude's two-click disconnect, and deleting everything refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirIsla, emitir } from './fixtures/isla/ayuda.mjs';
import { llamadas, responder } from './arnes.mjs';

const VOCES = [{ nombre: 'Charon', tono: 'Informativa' }, { nombre: 'Puck', tono: 'Animada' }, { nombre: 'Kore', tono: 'Firme' }];
const AJUSTES = { color: 'original', voz: 'Charon', lugar: null };
const CLAUDE = { valido: true, conectado: true, estaCopia: true, ajustes: '/h/.claude/settings.json', eventos: ['Stop'], orden: 'kuvo --claude-hook Stop' };

async function conAjustes(respuestas, fn) {
  const r = await abrirIsla({
    respuestas: {
      ajustes_leer: { ajustes: AJUSTES, voces: VOCES }, weather_now: { city: 'Lugo' }, claude_conexion: CLAUDE,
      modelos_estado: { estado: 'falta', fraccion: 0, mb: 640, error: '' }, ajustes_color: null, ajustes_lugar: null, ajustes_voz: null,
      claude_desconectar: { copia: null }, ...respuestas,
    },
  });
  try {
    await emitir(r.page, 'isla-panel', { panel: 'settings', solo: true });
    await r.page.clock.runFor(1500);
    await fn(r.page);
    assert.deepEqual(r.errores.map(String), []);
  } finally {
    await r.cerrar();
  }
}

const de = (page, cmd) => llamadas(page).then((ll) => ll.filter((l) => l.comando === cmd).map((l) => l.args));
const lugar = (page) => page.evaluate(() => ({
  texto: [$('.aj-lugar-n').textContent, $('.aj-lugar-d').textContent], chips: $$('.aj-chips .qchip.on').map((c) => c.textContent),
  abierta: !$('.aj-busqueda').hidden, resultados: $$('.aj-resultados > *').map((c) => c.textContent),
}));

test('el color: el actual no manda nada; Oro se pide, celebra y se marca solo con el aviso de cambio', async () => {
  await conAjustes({}, async (page) => {
    const marcado = () => page.evaluate(() => $$('.aj-color.on').map((b) => b.title));
    assert.deepEqual(await marcado(), ['Original']);
    assert.equal(await page.evaluate(() => $$('.aj-color').length), 5);
    await page.evaluate(() => $$('.aj-color')[0].click());
    await page.evaluate(() => $$('.aj-color')[1].click());
    await page.clock.runFor(20);
    assert.deepEqual(await de(page, 'ajustes_color'), [{ color: 'oro' }]);
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'alegria');
    assert.deepEqual(await marcado(), ['Original']);
    await emitir(page, 'ajustes-cambio', { ...AJUSTES, color: 'oro' });
    assert.deepEqual(await marcado(), ['Oro']);
  });
});

test('la búsqueda: espera 280 ms, descarta respuestas viejas, una letra no dice nada y dos sí', async () => {
  const clima_buscar = (a) => new Promise((r) => setTimeout(() => r(a.texto.startsWith('mad')
    ? [{ nombre: a.texto === 'madrid' ? 'Madrid' : 'Madridejos', detalle: 'España', lat: 40.4, lon: -3.7 }] : []), a.texto === 'madr' ? 600 : 50));
  await conAjustes({ clima_buscar }, async (page) => {
    assert.deepEqual(await lugar(page), {
      texto: ['Según tu conexión', 'Ahora mismo, Lugo'], chips: ['Automática'], abierta: false, resultados: [],
    });
    await page.evaluate(() => $$('.aj-chips .qchip')[1].click());
    assert.deepEqual((await lugar(page)).chips, ['Elegir ciudad']);
    assert.equal(await page.evaluate(() => document.activeElement === $('.aj-busqueda input')), true);
    await page.keyboard.type('madr');
    await page.clock.runFor(100);
    await page.keyboard.type('id');
    await page.clock.runFor(400);
    assert.deepEqual(await de(page, 'clima_buscar'), [{ texto: 'madrid' }]);
    assert.deepEqual((await lugar(page)).resultados, ['MadridEspaña']);
    // Apart: two searches, and the slow first answer is dropped.
    await page.fill('.aj-busqueda input', 'madr');
    await page.clock.runFor(300);
    await page.fill('.aj-busqueda input', 'madrid');
    await page.clock.runFor(1000);
    assert.deepEqual((await de(page, 'clima_buscar')).slice(1), [{ texto: 'madr' }, { texto: 'madrid' }]);
    assert.deepEqual((await lugar(page)).resultados, ['MadridEspaña']);
    await page.fill('.aj-busqueda input', 'x');
    await page.clock.runFor(400);
    assert.deepEqual((await lugar(page)).resultados, []);
    await page.fill('.aj-busqueda input', 'xy');
    await page.clock.runFor(400);
    assert.deepEqual((await lugar(page)).resultados, ['No encuentro esa ciudad.']);
    await responder(page, 'clima_buscar', { error: 'sin red' });
    await page.fill('.aj-busqueda input', 'ab');
    await page.clock.runFor(400);
    assert.deepEqual((await lugar(page)).resultados, ['No se pudo buscar. ¿Hay conexión?']);
  });
});

test('elegir un lugar y volver a automático; Escape cierra antes la búsqueda y después el panel', async () => {
  const clima_buscar = [{ nombre: 'Vigo', detalle: 'Galicia, España', lat: 42.2, lon: -8.7 }];
  await conAjustes({ clima_buscar }, async (page) => {
    await page.evaluate(() => $$('.aj-chips .qchip')[1].click());
    await page.keyboard.type('vigo');
    await page.clock.runFor(400);
    await page.evaluate(() => $('.aj-resultado').click());
    await page.clock.runFor(20);
    assert.deepEqual(await de(page, 'ajustes_lugar'), [{ lugar: clima_buscar[0] }]);
    assert.equal(await page.evaluate(() => $('.qtoast').textContent), 'El clima ahora es de Vigo');
    await emitir(page, 'ajustes-cambio', { ...AJUSTES, lugar: clima_buscar[0] });
    assert.deepEqual(await lugar(page), { texto: ['Vigo', 'Galicia, España'], chips: ['Elegir ciudad'], abierta: false, resultados: [] });
    await page.evaluate(() => $$('.aj-chips .qchip')[0].click());
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => $('.qtoast').textContent), 'El clima vuelve a ser de donde estés');
    await emitir(page, 'ajustes-cambio', AJUSTES);
    await page.clock.runFor(20);
    assert.deepEqual((await lugar(page)).texto, ['Según tu conexión', 'Ahora mismo, Lugo']);

    await page.evaluate(() => $$('.aj-chips .qchip')[1].click());
    await page.keyboard.press('Escape');
    assert.deepEqual([(await lugar(page)).abierta, await page.evaluate(() => I.panel)], [false, 'settings']);
    await page.keyboard.press('Escape');
    await page.clock.runFor(200);
    assert.equal(await page.evaluate(() => I.panel), null);
  });
});

test('la voz: una guardada que no está en la lista sale por su nombre sin marca; otra se pide', async () => {
  await conAjustes({ ajustes_leer: { ajustes: { ...AJUSTES, voz: 'Zephyr' }, voces: VOCES } }, async (page) => {
    assert.deepEqual(await page.evaluate(() => [$('.aj-voz-n').textContent, $('.aj-voz-t').textContent]), ['Zephyr', '']);
    await page.evaluate(() => $('.aj-t-voz .qchip').click());
    assert.deepEqual(await page.evaluate(() => [$$('.aj-voz-fila').length, $$('.aj-voz-fila.on').length]), [3, 0]);
    await page.evaluate(() => $$('.aj-voz-fila')[1].click());
    await page.clock.runFor(20);
    assert.deepEqual(await de(page, 'ajustes_voz'), [{ nombre: 'Puck' }]);
    await emitir(page, 'ajustes-cambio', { ...AJUSTES, voz: 'Puck' });
    assert.deepEqual(await page.evaluate(() => [$('.aj-voz-n').textContent, $('.aj-voz-t').textContent, $$('.aj-voz-fila.on').map((f) => f.textContent)]),
      ['Puck', 'Animada', ['PuckAnimada']]);
    // The chosen one sends nothing.
    await page.evaluate(() => $$('.aj-voz-fila')[1].click());
    await page.clock.runFor(20);
    assert.equal((await de(page, 'ajustes_voz')).length, 1);
  });
});

test('Claude: desconectar pide dos clics en 3 s; un settings.json roto no deja botón', async () => {
  await conAjustes({}, async (page) => {
    const claude = () => page.evaluate(() => [$('.aj-claude-estado').textContent, $('.aj-claude .qbtn').hidden ? null : $('.aj-claude .qbtn').textContent]);
    assert.deepEqual(await claude(), ['Conectado. Las sesiones nuevas de Claude avisan a Kuvo.', 'Desconectar']);
    await page.evaluate(() => $('.aj-claude .qbtn').click());
    assert.equal((await claude())[1], 'Pulsa otra vez para desconectar');
    await page.clock.runFor(3100);
    assert.equal((await claude())[1], 'Desconectar');
    assert.deepEqual(await de(page, 'claude_desconectar'), []);
    await page.evaluate(() => $('.aj-claude .qbtn').click());
    await page.clock.runFor(1000);
    await responder(page, 'claude_conexion', { ...CLAUDE, conectado: false, estaCopia: false });
    await page.evaluate(() => $('.aj-claude .qbtn').click());
    await page.clock.runFor(20);
    assert.equal((await de(page, 'claude_desconectar')).length, 1);
    assert.equal(await page.evaluate(() => $('.qtoast').textContent), 'Desconectado. Claude ya no avisa a Kuvo.');
    assert.deepEqual(await claude(), ['Sin conectar.', 'Conectar']);
    // Connecting shows what will be added before touching anything.
    await page.evaluate(() => $('.aj-claude .qbtn').click());
    assert.equal(await page.evaluate(() => $('.aj-bclaude code').textContent), 'kuvo --claude-hook Stop');
    assert.deepEqual(await de(page, 'claude_conectar'), []);
  });
  await conAjustes({ claude_conexion: { ...CLAUDE, valido: false } }, async (page) => {
    assert.deepEqual(await page.evaluate(() => [$('.aj-claude-estado').textContent, $('.aj-claude-estado').className, $('.aj-claude .qbtn').hidden]),
      ['Su settings.json no es JSON válido: no lo toco.', 'aj-claude-estado mal', true]);
  });
});

test('borrar todo mientras se graba avisa 4,2 s con el texto del rechazo', async () => {
  await conAjustes({ ajustes_borrar_todo: { error: 'se está grabando: termina antes la grabación' } }, async (page) => {
    await page.evaluate(() => $('.aj-t-datos .qbtn').click());
    assert.equal(await page.evaluate(() => $('.aj-bborrar .qburbuja-cab').textContent), '¿Borrar todos los datos de Kuvo?');
    await page.evaluate(() => $$('.aj-bborrar .qbtn')[1].click());
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => $('.qtoast').textContent), 'No se pudo borrar: se está grabando: termina antes la grabación');
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'ups');
    await page.clock.runFor(4000);
    assert.ok(await page.evaluate(() => !!$('.qtoast')));
    await page.clock.runFor(300);
    assert.equal(await page.evaluate(() => !!$('.qtoast')), false);
  });
});
