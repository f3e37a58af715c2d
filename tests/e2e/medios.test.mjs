// What plays and the sound devices in the real program: a python3-dbusmock media player on the
// program's own session bus and sinks added to its private PulseAudio, read and driven through the
// real bridge; the media watcher tells the island that music plays.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { arrancar, hasta } from './conductor.mjs';
import { simulacro } from './dbusmock.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const NOMBRE = 'org.mpris.MediaPlayer2.kuvoe2e';
const RUTA = '/org/mpris/MediaPlayer2';

// The program's session bus and sound server, from its own environment.
async function entornoDe(pid) {
  const env = { PATH: process.env.PATH, HOME: process.env.HOME };
  for (const par of (await readFile(`/proc/${pid}/environ`, 'utf8')).split('\0')) {
    const [k, ...v] = par.split('=');
    if (['DBUS_SESSION_BUS_ADDRESS', 'PULSE_SERVER', 'XDG_RUNTIME_DIR', 'PULSE_COOKIE'].includes(k)) env[k] = v.join('=');
  }
  return env;
}

function ejecutar(env, orden, args) {
  const r = spawnSync(orden, args, { env, timeout: 10_000, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${orden} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}

describe('medios y sonido en el programa de verdad', () => {
  let kuvo;
  let isla;
  let env;
  let reproductor;
  const modulos = [];
  const mock = (metodo, ...args) => ejecutar(env, 'gdbus', ['call', '--session', '--dest', NOMBRE, '--object-path', RUTA,
    '--method', `org.freedesktop.DBus.Mock.${metodo}`, ...args]);

  before(async () => {
    kuvo = await arrancar();
    isla = await kuvo.pagina('isla');
    env = await entornoDe(kuvo.pid);
  });

  after(async () => {
    reproductor?.kill('SIGTERM');
    for (const m of modulos) spawnSync('pactl', ['unload-module', m], { env, timeout: 5000 });
    await kuvo?.cerrar();
  });

  test('un reproductor que suena: cápsula, órdenes y vigilante', async () => {
    assert.deepEqual(await isla.invocar('isla_musica'), { ok: true, valor: 'nada' });
    reproductor = await simulacro([NOMBRE, RUTA, 'org.mpris.MediaPlayer2.Player'], NOMBRE, { bus: 'session', env });
    mock('AddProperties', 'org.mpris.MediaPlayer2', "{'Identity': <'Reproductor E2E'>}");
    mock('AddProperties', 'org.mpris.MediaPlayer2.Player',
      "{'PlaybackStatus': <'Playing'>, 'Position': <int64 42000000>, 'CanPlay': <true>, 'CanPause': <true>, " +
      "'CanGoNext': <true>, 'CanGoPrevious': <true>, 'CanSeek': <true>, 'Metadata': <{'mpris:trackid': <objectpath '/kuvo/1'>, " +
      "'xesam:title': <'Canción <i>de prueba</i>'>, 'xesam:artist': <['Alguien']>, 'mpris:length': <int64 215000000>}>}");
    // Then says so, as a player does when it starts playing (the mock's AddProperties says nothing
    // on the bus): the island follows the players' signals, so a state set without one is missed
    // whenever the player's name appeared more than a moment earlier.
    mock('EmitSignal', 'org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
      "[<'org.mpris.MediaPlayer2.Player'>, <{'PlaybackStatus': <'Playing'>}>, <@as []>]");
    for (const m of ['Play', 'Pause', 'Next']) mock('AddMethod', 'org.mpris.MediaPlayer2.Player', m, '', '', '');
    mock('AddMethod', 'org.mpris.MediaPlayer2.Player', 'SetPosition', 'ox', '', '');

    assert.deepEqual(await isla.invocar('media_now'), {
      ok: true,
      valor: { app: 'Reproductor E2E', title: 'Canción <i>de prueba</i>', artist: 'Alguien', playing: true, position: 42, duration: 215, cover: null },
    });
    assert.deepEqual(await isla.invocar('isla_musica'), { ok: true, valor: 'musica' });
    // The watcher hears the player's signal and tells the island.
    await hasta(isla, 'typeof I === "object" && I.sonido === "musica"', 6000);

    for (const cmd of ['pause', 'next', 'seek:93.5']) assert.deepEqual(await isla.invocar('media_cmd', { cmd }), { ok: true, valor: null });
    const llamadas = mock('GetCalls');
    assert.match(llamadas, /'Pause'.*'Next'.*'SetPosition', \[<objectpath '\/kuvo\/1'>, <int64 93500000>\]/s);
    assert.deepEqual(await isla.invocar('media_cmd', { cmd: 'seek:abc' }), { ok: false, error: 'orden desconocida: seek:abc' });

    reproductor.kill('SIGTERM');
    reproductor = null;
    await esperar(300);
    assert.deepEqual(await isla.invocar('media_now'), { ok: true, valor: null });
    assert.deepEqual(await isla.invocar('media_cmd', { cmd: 'play' }), { ok: false, error: 'no suena nada' });
    await hasta(isla, 'I.sonido === "nada"', 6000);
  });

  test('las salidas y entradas del servidor de sonido, y la predeterminada', async () => {
    for (const [id, nombre] of [['kuvo_beta', 'beta'], ['kuvo_alpha', 'Alpha'], ['kuvo_echo', 'ÉCHO']]) {
      modulos.push(ejecutar(env, 'pactl', ['load-module', 'module-null-sink', `sink_name=${id}`, `sink_properties=device.description=${nombre}`]));
    }
    ejecutar(env, 'pactl', ['set-default-sink', 'kuvo_beta']);
    const r = await isla.invocar('audio_list');
    assert.equal(r.ok, true);
    // Default first, then by lower-cased name in byte order: "écho" comes after "null output".
    assert.deepEqual(r.valor.outputs.map((d) => [d.name, d.default]),
      [['beta', true], ['Alpha', false], ['Null Output', false], ['ÉCHO', false]]);
    assert.deepEqual(r.valor.inputs.map((d) => d.id), ['kuvo_seno']);

    assert.deepEqual(await isla.invocar('audio_default', { id: 'kuvo_echo' }), { ok: true, valor: null });
    assert.equal(ejecutar(env, 'pactl', ['get-default-sink']), 'kuvo_echo');
    assert.deepEqual(await isla.invocar('audio_default', { id: 'kuvo_beta.monitor' }),
      { ok: false, error: 'no existe el dispositivo de audio: kuvo_beta.monitor' });
    assert.equal(ejecutar(env, 'pactl', ['get-default-source']), 'kuvo_seno');
  });
});
