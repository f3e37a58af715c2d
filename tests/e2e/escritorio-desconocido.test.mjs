// The real program on a desktop it does not know (XDG_CURRENT_DESKTOP names none of its own, on a
// bare window manager), with GNOME's settings installed beside it: wallpaper, dark mode and night
// light say plainly that they cannot, GNOME's settings stay untouched, and nothing reads them as
// the desktop's. Locking, with no locker, fails too; it is tried only beside the private system
// bus, never next to the machine's own logind.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { arrancar } from './conductor.mjs';

const BUS_PRIVADO = /kuvo-bus-sistema/.test(process.env.DBUS_SYSTEM_BUS_ADDRESS ?? '');

describe('en un escritorio desconocido', () => {
  let kuvo;
  let isla;
  let carpeta;
  let entornoDelPrograma;

  // GNOME's own settings as the program would see them (its HOME, the keyfile backend).
  const gsettings = (...args) => spawnSync('gsettings', args, {
    env: { PATH: process.env.PATH, ...entornoDelPrograma, GSETTINGS_BACKEND: 'keyfile' }, encoding: 'utf8', timeout: 10_000,
  }).stdout.trim();

  before(async () => {
    carpeta = await mkdtemp(path.join(tmpdir(), 'kuvo-desconocido-'));
    await writeFile(path.join(carpeta, 'playa.png'), 'no hace falta que sea una imagen');
    kuvo = await arrancar({ entorno: { XDG_CURRENT_DESKTOP: 'Desconocido', GSETTINGS_BACKEND: 'keyfile' } });
    isla = await kuvo.pagina('isla');
    const propio = await readFile(`/proc/${kuvo.pid}/environ`, 'utf8');
    entornoDelPrograma = Object.fromEntries(propio.split('\0').filter((p) => /^(HOME|XDG_CONFIG_HOME)=/.test(p))
      .map((p) => p.split(/=(.*)/s).slice(0, 2)));
  });

  after(async () => {
    await kuvo?.cerrar();
    if (carpeta) await rm(carpeta, { recursive: true, force: true });
  });

  test('fondo, modo oscuro y luz nocturna dicen que no pueden, y los ajustes de GNOME quedan como estaban', async () => {
    const antes = [gsettings('get', 'org.gnome.desktop.background', 'picture-uri'), gsettings('get', 'org.gnome.desktop.interface', 'color-scheme')];
    assert.deepEqual(await isla.invocar('wall_apply', { path: path.join(carpeta, 'playa.png') }),
      { ok: false, error: 'este escritorio no deja cambiar el fondo' });
    assert.deepEqual(await isla.invocar('controls_toggle', { key: 'dark', on: true }),
      { ok: false, error: 'este escritorio no deja cambiar el modo oscuro' });
    assert.deepEqual(await isla.invocar('controls_toggle', { key: 'night_light', on: true }),
      { ok: false, error: 'este equipo no tiene luz nocturna' });
    assert.deepEqual(await isla.invocar('night_strength', { value: 50 }), { ok: false, error: 'este equipo no tiene luz nocturna' });
    assert.deepEqual(await isla.invocar('night_strength', {}), { ok: true, valor: null });

    const estado = await isla.invocar('controls_state');
    assert.equal(estado.ok, true);
    assert.equal(estado.valor.night_light, null);
    assert.equal(estado.valor.dark_mode, null);
    // GNOME's default picture is not this desktop's wallpaper.
    const lista = await isla.invocar('wall_list', { source: 'recent' });
    assert.equal(lista.ok, true);
    assert.equal(lista.valor.current, '');
    assert.deepEqual(lista.valor.items, []);

    assert.deepEqual([gsettings('get', 'org.gnome.desktop.background', 'picture-uri'), gsettings('get', 'org.gnome.desktop.interface', 'color-scheme')], antes);
  });

  test('bloquear sin nada que bloquee no es un éxito', { skip: !BUS_PRIVADO && 'hace falta scripts/con-bus-de-sistema' }, async () => {
    assert.deepEqual(await isla.invocar('power_action', { key: 'lock' }, 30_000), { ok: false, error: 'no se pudo bloquear el equipo' });
  });
});
