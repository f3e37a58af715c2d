// The controls panel in Chromium over the fake bridge and the fake clock: the tiles painted from the
// state replies, switching, the volume and brightness cards (drag, wheel, mute), the Wi-Fi,
// Bluetooth and audio lists with their row statuses, the night-light bubble, Escape, stale and
// stuck answers, and names that carry markup shown as text; with captures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cerrarPanelYEsperar, conPanel, teclas } from './fixtures/paneles-listas.mjs';
import { guardarCaptura, llamadas, responder } from './arnes.mjs';

const ESTADO = {
  wifi: { on: true, ssid: 'Casa', signal: 80 },
  bluetooth: { on: true },
  audio: { name: 'Altavoces', volume: 40, muted: false },
  night_light: false,
  dark_mode: true,
};
const RARA = '<img src=x onerror="window.__pwned__=1">';
const REDES = [
  { ssid: 'Casa', signal: 80, secure: true, auth: 'WPA2', known: true, connected: true },
  { ssid: 'Oficina', signal: 45, secure: true, auth: 'WPA3', known: true, connected: false },
  { ssid: RARA, signal: 30, secure: true, auth: 'WPA2', known: false, connected: false },
  { ssid: 'Biblioteca', signal: 75, secure: false, auth: 'Abierta', known: false, connected: false },
];
const BT = {
  on: true,
  paired: [{ id: 'k1', name: 'Teclado', connected: true, kind: 'input' }, { id: 'a1', name: 'Cascos <b>', connected: false, kind: 'audio' }],
  found: [{ id: 'n1', name: 'Altavoz nuevo' }],
};
const AUDIO = {
  outputs: [{ id: 'o1', name: 'Altavoces internos', default: true }, { id: 'o2', name: 'Auriculares USB', default: false },
    { id: 'o3', name: 'HDMI / DisplayPort', default: false }, { id: 'o4', name: 'AirPods de Ana', default: false }],
  inputs: [{ id: 'i1', name: 'Micrófono interno', default: true }],
};
const RESPUESTAS = {
  controls_state: ESTADO, controls_toggle: null, controls_volume: null, brightness_get: 70, brightness_set: null,
  night_strength: (a) => (typeof a.value === 'number' ? Math.round(a.value) : 35),
  wifi_list: { on: true, networks: REDES }, wifi_connect: 'ok', wifi_forget: null, wifi_disconnect: null,
  bt_list: BT, bt_scan: null, bt_pair: 'ok', bt_connect: 'ok', audio_list: AUDIO, audio_default: null, open_external: null,
};

const de = async (page, comando) => (await llamadas(page)).filter((l) => l.comando === comando).map((l) => l.args);
const tiles = (page) => page.evaluate(() => Object.fromEntries($$('.ct-tile').map((t) => [t.dataset.key,
  [$('.ct-val', t).textContent, t.classList.contains('on'), t.classList.contains('off-dis')]])));
// The open list's rows: "title | second line[.class]".
const filas = (page) => page.evaluate(() => $$('.ct-item').map((f) => {
  const s = $('.ct-s', f);
  const clase = [...s.classList].filter((c) => c !== 'ct-s').join('.');
  return `${$('.ct-t', f).textContent} | ${s.textContent}${clase ? '.' + clase : ''}`;
}));
// A row of the open list by its exact title (titles may carry quotes and markup).
const fila = (page, texto) => page.locator('.ct-drop .ct-t', { hasText: new RegExp(`^${texto.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) });
// Opens a list by its chevron and lets the notch grow to hold it.
async function abrirLista(page, key) {
  await page.click(`.ct-tile[data-key="${key}"] .ct-${key === 'audio' ? 'main' : 'chev'}`);
  await page.clock.runFor(800);
}
const ancho = 1120;
const captura = (page, nombre, alto = 520) => guardarCaptura(page, nombre, { clip: { x: 0, y: 0, width: ancho, height: alto } });

test('los mosaicos según el estado: tabla de casos, la cápsula de música y la lectura atascada', async () => {
  const sinRadio = { wifi: null, bluetooth: null, audio: { name: null, volume: 0, muted: false }, night_light: null, dark_mode: false };
  await conPanel('controls', { ...RESPUESTAS, controls_state: sinRadio }, async (page) => {
    assert.deepEqual(await tiles(page), {
      wifi: ['…', false, false], bluetooth: ['…', false, false], audio: ['Sin salida', true, false],
      night_light: ['No disponible', false, true], dark: ['Apagado', false, false],
    });
    assert.deepEqual(await page.evaluate(() => [$$('.ct-chev').length, $('.ct-chev').title]), [4, 'Más opciones']);
    const casos = [
      [ESTADO, { wifi: ['Casa', true, false], bluetooth: ['Encendido', true, false], audio: ['Altavoces', true, false], night_light: ['Apagado', false, false], dark: ['Encendido', true, false] }],
      // No reading of the radios yet: those tiles stay as they were.
      [{ ...ESTADO, wifi: null, bluetooth: null, night_light: true }, { wifi: ['Casa', true, false], bluetooth: ['Encendido', true, false], audio: ['Altavoces', true, false], night_light: ['Encendido', true, false], dark: ['Encendido', true, false] }],
      [{ ...ESTADO, wifi: { on: true, ssid: '', signal: null }, bluetooth: { on: null }, audio: { name: 'Altavoces', volume: 12, muted: true } },
        { wifi: ['Encendido', true, false], bluetooth: ['Sin Bluetooth', false, true], audio: ['Silenciado · Altavoces', true, false], night_light: ['Apagado', false, false], dark: ['Encendido', true, false] }],
      [{ ...ESTADO, wifi: { on: false, ssid: '', signal: null }, bluetooth: { on: false } }, { wifi: ['Apagado', false, false], bluetooth: ['Apagado', false, false], audio: ['Altavoces', true, false], night_light: ['Apagado', false, false], dark: ['Encendido', true, false] }],
      [{ ...ESTADO, wifi: { on: null, ssid: '', signal: null } }, { wifi: ['Sin Wi-Fi', false, true], bluetooth: ['Encendido', true, false], audio: ['Altavoces', true, false], night_light: ['Apagado', false, false], dark: ['Encendido', true, false] }],
    ];
    for (const [estado, esperado] of casos) {
      await responder(page, 'controls_state', estado);
      await page.clock.runFor(2000);
      assert.deepEqual(await tiles(page), esperado, JSON.stringify(estado));
      if (estado.audio.muted) {
        assert.deepEqual(await page.evaluate(() => [$('.ct-slider .cap-num').textContent, $('.ct-slider .cap-pill').textContent,
          $('.ct-slider .ct-sicon').innerHTML === Q.icon('muted', 17).outerHTML]), ['12', 'silenciado', true]);
        await captura(page, 'controles-silenciado');
      }
    }
    // No Wi-Fi radio: dimmed, and a click does nothing.
    await page.click('.ct-tile[data-key="wifi"] .ct-main');
    assert.deepEqual(await de(page, 'controls_toggle'), []);
    await captura(page, 'controles-sin-wifi');

    // The capsule shows with a reading and hides without one.
    assert.equal(await page.evaluate(() => $('.ct .mc').hidden), true);
    await responder(page, 'media_now', { app: 'Rhythmbox', title: 'Canción', artist: 'Grupo', playing: true, position: 10, duration: 200, cover: null });
    await page.clock.runFor(1000);
    assert.deepEqual(await page.evaluate(() => [$('.ct .mc').hidden, $('.ct .mc').classList.contains('compacta'), $('.ct .mc-title').textContent]), [false, true, 'Canción']);
    await responder(page, 'controls_state', ESTADO);
    await page.clock.runFor(2000);
    await captura(page, 'controles-encendidos');

    // A state request that never comes back holds new ones for 10 s only.
    await page.evaluate(() => { window.__pruebas__.respuestas.controls_state = () => new Promise(() => {}); });
    await page.clock.runFor(2000);
    const antes = (await de(page, 'controls_state')).length;
    await page.clock.runFor(8000);
    assert.equal((await de(page, 'controls_state')).length, antes);
    await page.clock.runFor(2100);
    assert.equal((await de(page, 'controls_state')).length, antes + 1);
  });
});

test('cambiar: el mosaico cambia al momento, una lectura no lo pisa mientras va, un rechazo avisa; con el teclado', async () => {
  await conPanel('controls', RESPUESTAS, async (page) => {
    await page.evaluate(() => { window.__pruebas__.respuestas.controls_toggle = () => new Promise((_, no) => { window.__fallar__ = no; }); });
    await page.click('.ct-tile[data-key="bluetooth"] .ct-main');
    assert.deepEqual((await tiles(page)).bluetooth, ['Apagado', false, false]);
    assert.deepEqual(await de(page, 'controls_toggle'), [{ key: 'bluetooth', on: false }]);
    await page.clock.runFor(2100);
    assert.deepEqual((await tiles(page)).bluetooth, ['Apagado', false, false]);
    const lecturas = (await de(page, 'controls_state')).length;
    await page.evaluate(() => window.__fallar__('el sistema no permitió cambiar la radio'));
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => $('.qtoast')?.textContent), 'No pude cambiarlo.');
    assert.equal((await de(page, 'controls_state')).length, lecturas + 1);
    assert.deepEqual((await tiles(page)).bluetooth, ['Encendido', true, false]);

    // Tab to the dark-mode tile and Enter.
    await responder(page, 'controls_toggle', null);
    await page.evaluate(() => $('.ct-tile[data-key="night_light"] .ct-chev').focus());
    await teclas(page, 'Tab', 'Enter');
    assert.deepEqual((await de(page, 'controls_toggle')).at(-1), { key: 'dark', on: false });
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineColor), 'rgb(90, 174, 247)');
    await captura(page, 'controles-foco');
  });
});

test('el volumen y el brillo: arrastre, rueda, el icono que silencia, y un brillo que falla', async () => {
  await conPanel('controls', { ...RESPUESTAS, brightness_set: { error: 'esta pantalla no deja cambiar el brillo' } }, async (page) => {
    // Opened in the wheel: the wheel over a card must not turn the page.
    await cerrarPanelYEsperar(page);
    await page.evaluate(() => abrirPanel('controls', false));
    await page.clock.runFor(1200);
    const caja = await page.locator('.ct-slider >> nth=0').boundingBox();
    const y = caja.y + caja.height / 2;
    const x = (f) => caja.x + caja.width * f + 0.37;
    await page.mouse.move(x(0.2), y);
    await page.mouse.down();
    for (let i = 1; i <= 25; i++) {
      await page.mouse.move(x(0.2 + 0.024 * i), y);
      await page.clock.runFor(20);
    }
    await page.mouse.up();
    const enviados = (await de(page, 'controls_volume')).map((a) => a.value);
    const final = ((x(0.8) - caja.x) / caja.width) * 100;
    assert.ok(enviados.length >= 6 && enviados.length <= 10, String(enviados));
    // The browser may place the pointer a fraction of a pixel off: half a pixel is the bound.
    assert.ok(Math.abs(enviados.at(-1) - final) < 50 / caja.width, `${enviados.at(-1)} ≠ ${final}`);
    assert.ok(enviados.some((v) => !Number.isInteger(v)));
    assert.equal(await page.evaluate(() => $('.ct-slider .cap-num').textContent), String(Math.round(final)));
    await captura(page, 'controles-volumen');

    await page.mouse.wheel(0, -100);
    await page.clock.runFor(10);
    assert.ok(Math.abs((await de(page, 'controls_volume')).at(-1).value - (enviados.at(-1) + 2)) < 1e-9);
    assert.equal((await de(page, 'controls_volume')).length, enviados.length + 1);

    const brillo = await page.locator('.ct-slider >> nth=1').boundingBox();
    await page.mouse.move(brillo.x + 40, brillo.y + 40);
    await page.mouse.wheel(0, -100);
    await page.clock.runFor(10);
    await page.mouse.wheel(0, 100);
    await page.clock.runFor(10);
    await page.mouse.wheel(0, 100);
    await page.clock.runFor(400);
    assert.deepEqual(await de(page, 'brightness_set'), [{ value: 72 }, { value: 70 }, { value: 68 }]);
    assert.equal(await page.evaluate(() => $('.qtoast')?.textContent), 'No pude cambiar el brillo.');
    assert.equal(await page.evaluate(() => I.panel), 'controls');

    // The icon toggles the mute and starts no drag.
    const antes = (await de(page, 'controls_volume')).length;
    const lecturas = (await de(page, 'controls_state')).length;
    await page.click('.ct-slider >> nth=0 >> .ct-sicon');
    await page.clock.runFor(100);
    assert.deepEqual((await de(page, 'controls_volume')).slice(antes), [{ muted: true }]);
    assert.equal((await de(page, 'controls_state')).length, lecturas + 1);
  });
  // Without a brightness the card stays hidden.
  await conPanel('controls', { ...RESPUESTAS, brightness_get: null }, async (page) => {
    assert.deepEqual(await page.evaluate(() => $$('.ct-slider').map((s) => s.hidden)), [false, true]);
  });
});

test('la lista Wi-Fi: filas, unirse, la contraseña, olvidar, desconectar y sus errores', async () => {
  await conPanel('controls', RESPUESTAS, async (page) => {
    await abrirLista(page, 'wifi');
    assert.deepEqual(await de(page, 'wifi_list'), [{ scan: false }, { scan: true }]);
    assert.deepEqual(await page.evaluate(() => [$('.ct-dtitle').textContent, $('.ct-dsub').textContent, $$('.ct-colh').map((c) => c.textContent),
      $('.ct-tile[data-key="wifi"]').classList.contains('abierto'), $$('.ct-slider').length]), ['Redes Wi-Fi', '4 disponibles', ['Guardadas', 'Otras redes'], true, 0]);
    assert.deepEqual(await filas(page), ['Casa | Conectada.ok', 'Oficina | Guardada · WPA3', `${RARA} | WPA2`, 'Biblioteca | Abierta']);
    assert.deepEqual(await page.evaluate(() => [$$('.ct-item.cur').length, $$('.ct-act').map((a) => a.title), $$('.ct-senal').map((s) => $$('path:not([opacity])', s).length)]),
      [1, ['Olvidar', 'Olvidar'], [3, 2, 1, 3]]);
    assert.equal(await page.evaluate(() => window.__pwned__ ?? $('.ct-drop img')), null);
    await captura(page, 'controles-wifi');

    // An open network: joined without a password, then the list again.
    await fila(page, 'Biblioteca').click();
    await page.clock.runFor(50);
    assert.deepEqual((await de(page, 'wifi_connect')).at(-1), { ssid: 'Biblioteca', password: null });

    // A secure network not saved: the field, Enter with it empty, "needs_password" opens it again.
    await responder(page, 'wifi_connect', 'needs_password');
    await fila(page, RARA).click();
    await page.clock.runFor(40);
    assert.equal(await page.evaluate(() => document.activeElement.placeholder), 'Contraseña');
    await teclas(page, 'Enter');
    await page.clock.runFor(50);
    assert.deepEqual((await de(page, 'wifi_connect')).at(-1), { ssid: RARA, password: null });
    assert.equal(await page.evaluate(() => !!$('.ct-pass')), true);
    assert.deepEqual((await filas(page))[2], `${RARA} | WPA2`);
    await responder(page, 'wifi_connect', 'wrong_password');
    await page.clock.runFor(40);
    await page.keyboard.type('mala');
    await page.clock.runFor(15_000);
    // A reload while the field is open keeps what was typed.
    assert.equal(await page.evaluate(() => $('.ct-clave').value), 'mala');
    await teclas(page, 'Enter');
    await page.clock.runFor(50);
    assert.deepEqual((await de(page, 'wifi_connect')).at(-1), { ssid: RARA, password: 'mala' });
    assert.deepEqual((await filas(page))[2], `${RARA} | Contraseña incorrecta.bad`);
    assert.equal(await page.evaluate(() => !!$('.ct-pass')), true);
    await captura(page, 'controles-wifi-clave');
    await teclas(page, 'Escape');
    assert.deepEqual(await page.evaluate(() => [!!$('.ct-pass'), !!$('.ct-drop'), I.panel]), [false, true, 'controls']);

    for (const [palabra, texto] of [['not_found', 'Fuera de alcance'], ['enterprise', 'Red de empresa: conéctate desde Configuración'],
      [{ error: 'roto' }, 'No se pudo conectar'], ['failed', 'No se pudo conectar']]) {
      await responder(page, 'wifi_connect', palabra);
      await fila(page, RARA).click();
      await page.clock.runFor(40);
      await page.fill('.ct-clave', 'x');
      await teclas(page, 'Enter');
      await page.clock.runFor(50);
      assert.equal((await filas(page))[2], `${RARA} | ${texto}.bad`);
    }

    // Forget: armed by the first press, disarmed after 4 s, sent by a second press in time.
    const olvidar = '.ct-item:has(.ct-t:text-is("Oficina")) .ct-act';
    await page.click(olvidar);
    assert.deepEqual(await page.evaluate(() => [$('.ct-act.armed')?.textContent]), ['¿Olvidar?']);
    await captura(page, 'controles-wifi-olvidar');
    await page.clock.runFor(4100);
    assert.equal(await page.evaluate(() => $('.ct-act.armed')), null);
    await responder(page, 'wifi_forget', { error: 'no' });
    await page.click(olvidar);
    await page.clock.runFor(1000);
    await page.click(olvidar);
    await page.clock.runFor(50);
    assert.deepEqual(await de(page, 'wifi_forget'), [{ ssid: 'Oficina' }]);
    assert.equal((await filas(page))[1], 'Oficina | No se pudo olvidar.bad');

    await responder(page, 'wifi_disconnect', { error: 'no' });
    await fila(page, 'Casa').click();
    await page.clock.runFor(50);
    assert.equal((await filas(page))[0], 'Casa | No se pudo desconectar.bad');

    // The settings link closes the panel and opens the Wi-Fi page.
    await page.click('.ct-link');
    await page.clock.runFor(50);
    assert.deepEqual(await de(page, 'open_external'), [{ target: 'ms-settings:network-wifi' }]);
    assert.equal(await page.evaluate(() => I.cerrando), true);
  });
});

test('la lista Wi-Fi que no se puede leer, apagada, sin permiso, y una respuesta que llega con la lista cerrada', async () => {
  await conPanel('controls', { ...RESPUESTAS, wifi_list: { error: 'sin NetworkManager' } }, async (page) => {
    const mensaje = () => page.evaluate(() => $('.ct-msg')?.textContent ?? null);
    await abrirLista(page, 'wifi');
    assert.equal(await mensaje(), 'No pude ver las redes Wi-Fi.');
    await captura(page, 'controles-wifi-error');
    for (const [respuesta, esperado] of [
      [{ on: false, networks: [] }, 'El Wi-Fi está apagado.'],
      [{ on: true, networks: [], error: 'location' }, 'El sistema no deja ver las redes cercanas sin permiso de ubicación.Permitir la ubicación'],
      [{ on: true, networks: [], error: 'el adaptador no responde' }, 'el adaptador no responde'],
      [{ on: true, networks: [] }, null],
    ]) {
      await responder(page, 'wifi_list', respuesta);
      await page.click('.ct-ref');
      await page.clock.runFor(50);
      assert.equal(await mensaje(), esperado);
    }
    assert.deepEqual(await page.evaluate(() => $$('.ct-none').map((e) => e.textContent)), ['Ninguna guardada a la vista', 'No hay otras redes']);

    // Closed before its answer: dropped.
    await page.evaluate(() => { window.__pruebas__.respuestas.wifi_list = () => new Promise((r) => { (window.__soltar__ ??= []).push(r); }); });
    await page.click('.ct-ref');
    await teclas(page, 'Escape');
    await page.evaluate((redes) => window.__soltar__.forEach((r) => r({ on: true, networks: redes })), REDES);
    await page.clock.runFor(50);
    assert.deepEqual(await page.evaluate(() => [!!$('.ct-drop'), $$('.ct-slider').length, I.panel]), [false, 2, 'controls']);
  });
});

test('la lista Bluetooth: búsqueda, teclado, conectar con espera, emparejar con PIN, apagado, y al cerrar para la búsqueda', async () => {
  await conPanel('controls', RESPUESTAS, async (page) => {
    await abrirLista(page, 'bluetooth');
    assert.deepEqual(await de(page, 'bt_scan'), [{ on: true }]);
    assert.deepEqual(await filas(page), ['Teclado | Conectado.ok', 'Cascos <b> | Emparejado', 'Altavoz nuevo | Toca para emparejar']);
    assert.deepEqual(await page.evaluate(() => [$('.ct-dsub').textContent, $$('.ct-act').map((a) => a.textContent)]), ['Buscando dispositivos…', ['Conectar']]);
    await captura(page, 'controles-bluetooth');

    await fila(page, 'Teclado').click();
    assert.equal((await filas(page))[0], 'Teclado | Conéctalo desde el propio dispositivo');
    assert.deepEqual(await de(page, 'bt_connect'), []);

    await page.click('.ct-act');
    await page.clock.runFor(50);
    assert.deepEqual(await de(page, 'bt_connect'), [{ id: 'a1', on: true }]);
    assert.equal((await filas(page))[1], 'Cascos <b> | Conectando…');
    await page.clock.runFor(9000);
    assert.equal((await filas(page))[1], 'Cascos <b> | ¿Está encendido y cerca?.bad');
    // Once the device shows the awaited state, its status goes.
    await page.click('.ct-act');
    await page.clock.runFor(50);
    await responder(page, 'bt_list', { ...BT, paired: [BT.paired[0], { ...BT.paired[1], connected: true }] });
    await page.clock.runFor(1600);
    assert.equal((await filas(page))[1], 'Cascos <b> | Conectado.ok');
    await responder(page, 'bt_connect', 'not_audio');
    await page.click('.ct-act');
    await page.clock.runFor(50);
    assert.equal((await filas(page))[1], 'Cascos <b> | No es de audio.bad');

    await responder(page, 'bt_pair', 'needs_pin');
    await fila(page, 'Altavoz nuevo').click();
    await page.clock.runFor(50);
    assert.deepEqual(await de(page, 'bt_pair'), [{ id: 'n1' }]);
    assert.equal((await filas(page))[2], 'Altavoz nuevo | Pide un PIN: emparéjalo en el sistema.bad');

    await responder(page, 'bt_list', { on: false, paired: [], found: [] });
    await page.clock.runFor(1600);
    assert.deepEqual(await page.evaluate(() => [$('.ct-dsub').textContent, $('.ct-msg').textContent]), ['Apagado', 'El Bluetooth está apagado.']);
    // A service that does not answer says so instead of showing an empty list.
    await responder(page, 'bt_list', { on: null, paired: [], found: [], error: 'el servicio de Bluetooth no responde' });
    await page.clock.runFor(1600);
    assert.deepEqual(await page.evaluate(() => [$('.ct-dsub').textContent, $('.ct-msg').textContent, $$('.ct-none').length]),
      ['', 'el servicio de Bluetooth no responde', 0]);

    // A list that does not answer is not asked again while its reading is out.
    await page.evaluate(() => { window.__pruebas__.respuestas.bt_list = () => new Promise(() => {}); });
    await page.clock.runFor(1600);
    const colgadas = (await de(page, 'bt_list')).length;
    await page.clock.runFor(6000);
    assert.equal((await de(page, 'bt_list')).length, colgadas);

    // Another list stops the search; back again starts it; closing the panel stops it.
    await page.click('.ct-tile[data-key="wifi"] .ct-chev');
    await page.click('.ct-tile[data-key="bluetooth"] .ct-chev');
    await cerrarPanelYEsperar(page);
    assert.deepEqual(await de(page, 'bt_scan'), [{ on: true }, { on: false }, { on: true }, { on: false }]);
  });
});

test('la lista de audio: iconos por nombre, el que está en uso, cambiar y su fallo; el mosaico de audio la abre', async () => {
  await conPanel('controls', { ...RESPUESTAS, audio_default: { error: 'no' } }, async (page) => {
    await abrirLista(page, 'audio');
    assert.deepEqual(await page.evaluate(() => [$('.ct-dtitle').textContent, $('.ct-dsub').textContent]), ['Dispositivos de audio', '4 salidas · 1 entrada']);
    assert.deepEqual(await filas(page), ['Altavoces internos | En uso.ok', 'Auriculares USB | Toca para usarlo', 'HDMI / DisplayPort | Toca para usarlo',
      'AirPods de Ana | Toca para usarlo', 'Micrófono interno | En uso.ok']);
    const iconos = await page.evaluate(() => $$('.ct-ic').map((i) => ['speaker', 'headphones', 'monitor', 'mic'].find((n) => i.innerHTML === Q.icon(n, 16).outerHTML)));
    assert.deepEqual(iconos, ['speaker', 'headphones', 'monitor', 'headphones', 'mic']);
    assert.equal(await page.evaluate(() => $$('.ct-check').length), 2);
    await captura(page, 'controles-audio');
    await fila(page, 'Altavoces internos').click();
    await fila(page, 'Auriculares USB').click();
    await page.clock.runFor(50);
    assert.deepEqual(await de(page, 'audio_default'), [{ id: 'o2' }]);
    assert.equal((await filas(page))[1], 'Auriculares USB | No se pudo cambiar.bad');
    await page.click('.ct-tile[data-key="audio"] .ct-chev');
    assert.equal(await page.evaluate(() => !!$('.ct-drop')), false);
  });
});

test('la burbuja de la luz nocturna: estado, intensidad leída, rueda y un fallo; Escape la cierra y luego el panel', async () => {
  await conPanel('controls', RESPUESTAS, async (page) => {
    await page.click('.ct-tile[data-key="audio"] .ct-chev');
    await page.click('.ct-tile[data-key="night_light"] .ct-chev');
    await page.clock.runFor(600);
    assert.deepEqual(await page.evaluate(() => [!!$('.ct-drop'), $('.ct-bnoche .qburbuja-cab').textContent, $('.ct-bnoche .cap-num').textContent,
      $('.ct-extremos').textContent]), [false, 'Luz nocturnaApagada', '35', 'Más fríaMás cálida']);
    assert.deepEqual(await de(page, 'night_strength'), [{}]);
    await captura(page, 'controles-luz-nocturna');
    const caja = await page.locator('.ct-bnoche .ct-slider').boundingBox();
    await page.mouse.move(caja.x + 50, caja.y + 30);
    await page.mouse.wheel(0, -100);
    await page.clock.runFor(20);
    assert.deepEqual((await de(page, 'night_strength')).at(-1), { value: 37 });
    // While the switch is on its way the bubble's line follows the tile.
    await page.evaluate(() => { window.__pruebas__.respuestas.controls_toggle = () => new Promise(() => {}); });
    await page.click('.ct-tile[data-key="night_light"] .ct-main');
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => $('.ct-bnoche small').textContent), 'Encendida');
    await responder(page, 'night_strength', { error: 'este equipo no tiene luz nocturna' });
    await page.mouse.move(caja.x + 50, caja.y + 30);
    await page.mouse.wheel(0, 100);
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => $('.qtoast')?.textContent), 'No pude cambiar la luz nocturna.');
    await teclas(page, 'Escape');
    assert.deepEqual(await page.evaluate(() => [!!$('.ct-bnoche'), I.cerrando]), [false, false]);
    await teclas(page, 'Escape');
    assert.equal(await page.evaluate(() => I.cerrando), true);
  });
});
