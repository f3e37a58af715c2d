// What the app says through the island, in Chromium under a fake clock: the yes/no prompt, the call
// clock, notices and drags, what the voice lacks, sleep and wake, and the hold of isla-esperar.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { paginasDePrueba, emitir } from './fixtures/isla/ayuda.mjs';
import { llamadas } from './arnes.mjs';
import { conIsla } from './ayudas.mjs';

const modo = (page) => page.evaluate(() => modo());

test('sí/no: la respuesta se ve pulsada 160 ms; al caducar se cierra al momento; un clic solo responde', async () => {
  await conIsla({ respuestas: { confirmar_responder: null } }, async (page) => {
    await emitir(page, 'isla-confirmar', { visible: true, si: null });
    assert.equal(await modo(page), 'confirmar');
    await page.evaluate(() => $('#confirmar .si').click());
    assert.deepEqual((await llamadas(page)).filter((l) => l.comando === 'confirmar_responder').map((l) => l.args), [{ si: true }]);
    assert.equal(await modo(page), 'confirmar');
    await emitir(page, 'isla-confirmar', { visible: false, si: true });
    assert.deepEqual(await page.evaluate(() => $$('#confirmar .pulsado').map((b) => b.textContent)), ['Y']);
    await page.clock.runFor(159);
    assert.equal(await modo(page), 'confirmar');
    await page.clock.runFor(2);
    assert.deepEqual([await modo(page), await page.evaluate(() => $$('#confirmar .pulsado').length)], ['kuvo', 0]);
    // Expired: closes at once; behind the typing box it waits and shows when the box closes.
    await emitir(page, 'isla-confirmar', { visible: true });
    await emitir(page, 'isla-escribir');
    assert.equal(await modo(page), 'escribir');
    await emitir(page, 'isla-escribir');
    assert.equal(await modo(page), 'confirmar');
    await emitir(page, 'isla-confirmar', { visible: false, si: null });
    assert.equal(await modo(page), 'kuvo');
  });
});

test('el reloj de la llamada, también oculta y al arrancar con una llamada en curso', async () => {
  await conIsla({ respuestas: { llamada_estado: { grabando: true, id: 4, segundos: 41 } } }, async (page) => {
    const reloj = () => page.evaluate(() => [modo(), $('#llamada .reloj').textContent]);
    // Asked at start: the pill was already there after load.
    assert.equal((await reloj())[1].startsWith('0:4'), true);
    await emitir(page, 'isla-alternar');
    for (const [segundos, texto] of [[0, '0:00'], [42.9, '0:42'], [725, '12:05'], [3725, '1:02:05'], [-5, '0:00']]) {
      await emitir(page, 'llamada', { grabando: true, id: 1, segundos });
      assert.deepEqual(await reloj(), ['llamada', texto], String(segundos));
    }
    await emitir(page, 'llamada', { grabando: true, id: 1, segundos: 3725 });
    await page.clock.runFor(1000);
    assert.deepEqual(await reloj(), ['llamada', '1:02:06']);
    await emitir(page, 'llamada', { grabando: false, id: 1, segundos: 0 });
    assert.deepEqual([await modo(page), await page.evaluate(() => I.tLlamada)], ['oculta', 0]);
  });
});

test('avisos: duraciones, arrastres, icono o inicial, y un título con marcas se muestra como texto', async () => {
  await conIsla({}, async (page) => {
    const aviso = () => page.evaluate(() => I.aviso && {
      titulo: $('#aviso b').textContent, detalle: $('#aviso small').hidden ? null : $('#aviso small').textContent,
      ico: $('#aviso .ico').classList.contains('sin') ? $('#aviso .ico').textContent : $('#aviso .ico img')?.getAttribute('src'),
    });
    const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    // [event, payload, shown, still there after, gone after]
    const casos = [
      ['isla-abriendo', { icono: PNG, nombre: 'Firefox' }, { titulo: 'Firefox', detalle: null, ico: PNG }, 2590, 20],
      ['isla-popup', { icono: null, titulo: 'écrit', detalle: 'guardado', ms: 0 }, { titulo: 'écrit', detalle: 'guardado', ico: 'É' }, 3990, 20],
      ['isla-popup', { titulo: 'x', ms: 900 }, { titulo: 'x', detalle: null, ico: 'X' }, 890, 20],
      ['isla-popup', { detalle: 'sin título' }, { titulo: '', detalle: 'sin título', ico: '?' }, 3990, 20],
    ];
    for (const [evento, payload, visto, dura, luego] of casos) {
      await emitir(page, evento, payload);
      assert.deepEqual(await aviso(), visto, evento);
      assert.equal(await modo(page), 'aviso');
      await page.clock.runFor(dura);
      assert.notEqual(await aviso(), null);
      await page.clock.runFor(luego);
      assert.equal(await aviso(), null, `${evento} sigue`);
    }
    const marcas = '<img src=x onerror="window.__mal__=1"><b>hola</b>';
    await emitir(page, 'isla-popup', { titulo: marcas, detalle: marcas });
    assert.deepEqual(await page.evaluate(() => [$('#aviso b').textContent, $$('#aviso img, #aviso .txt b b').length, window.__mal__]),
      [marcas, 0, undefined]);

    const arrastre = (fase, cuantos = 3) => emitir(page, 'isla-arrastre', { fase, nombre: 'informe.pdf', cuantos, icono: null });
    await arrastre('entra');
    assert.deepEqual(await aviso(), { titulo: 'informe.pdf y 2 más', detalle: 'Suéltalos para preguntarle a Kuvo', ico: 'I' });
    await page.clock.runFor(100000);
    assert.notEqual(await aviso(), null);
    await arrastre('suelta');
    assert.equal((await aviso()).detalle, 'Kuvo los está mirando…');
    await arrastre('listo');
    await page.clock.runFor(2490);
    assert.notEqual(await aviso(), null);
    await page.clock.runFor(20);
    assert.equal(await aviso(), null);
    await arrastre('entra', 1);
    assert.deepEqual(await aviso(), { titulo: 'informe.pdf', detalle: 'Suéltalo para preguntarle a Kuvo', ico: 'I' });
    await arrastre('listo', 1);
    await page.clock.runFor(3000);
    assert.notEqual(await aviso(), null, 'listo sin soltar no cambia nada');
    await arrastre('sale', 1);
    assert.equal(await aviso(), null);
  });
});

test('lo que falta a la voz abre su panel solo; otro tipo solo hace «ups»; dormirse y despertar; isla-esperar', async () => {
  await conIsla({}, async (page) => {
    await paginasDePrueba(page);
    await emitir(page, 'isla-alternar');
    await emitir(page, 'isla-aviso', { tipo: 'clave' });
    await page.clock.runFor(30);
    assert.deepEqual(await page.evaluate(() => [I.oculta, I.panel, I.solo, Isla.kuvo.gestoActual]), [false, 'clave', true, 'confusion']);
    await page.evaluate(() => cerrarPanel());
    await page.clock.runFor(3000);
    await emitir(page, 'isla-alternar');
    await emitir(page, 'isla-aviso', { tipo: 'conexion' });
    await page.clock.runFor(30);
    assert.deepEqual(await page.evaluate(() => [I.oculta, I.panel, Isla.kuvo.gestoActual]), [true, null, 'ups']);
    await page.clock.runFor(3000);

    // 40 s of the character while hidden, then hidden again on its own.
    const clase = () => page.evaluate(() => $('#isla').className);
    await emitir(page, 'isla-esperar', 40000);
    assert.equal(await clase(), 'modo-kuvo');
    await page.clock.runFor(40040);
    assert.equal(await clase(), 'modo-kuvo');
    await page.clock.runFor(20);
    assert.equal(await clase(), 'modo-oculta');
    await emitir(page, 'isla-alternar');

    // Not while speaking; then asleep, and awake with the music's resting state again.
    await emitir(page, 'isla-actividad', { actividad: 'hablando' });
    await emitir(page, 'isla-inactiva', true);
    assert.notEqual(await page.evaluate(() => Isla.kuvo.gestoActual), 'dormirse');
    await emitir(page, 'isla-actividad', { actividad: null });
    await emitir(page, 'isla-inactiva', true);
    await page.clock.runFor(8000);
    assert.equal(await page.evaluate(() => Isla.kuvo.estadoActual), 'durmiendo');
    await emitir(page, 'isla-musica', 'musica');
    await emitir(page, 'isla-inactiva', false);
    assert.equal(await page.evaluate(() => Isla.kuvo.gestoActual), 'despertar');
    await page.clock.runFor(8000);
    assert.equal(await page.evaluate(() => Isla.kuvo.estadoActual), 'musica');
  });
});
