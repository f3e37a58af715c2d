// The Controls panel's commands in the real program: python3-dbusmock's NetworkManager and BlueZ on
// the private system bus (scripts/con-bus-de-sistema), read, joined, paired and switched through
// the real bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { arrancar } from './conductor.mjs';
import { parar, simulacro } from './dbusmock.mjs';

const CLAVE = 'secreta-e2e-4821';

function gdbus(destino, ruta, metodo, ...args) {
  const r = spawnSync('gdbus', ['call', '--system', '--dest', destino, '--object-path', ruta, '--method', metodo, ...args],
    { timeout: 10_000, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${metodo}: ${r.stderr}`);
  return r.stdout.trim();
}

const ruta = (salida) => /'([^']+)'/.exec(salida)[1];

describe('controles rápidos con los servicios del sistema', () => {
  let kuvo;
  let isla;
  const servicios = [];

  before(async () => {
    // Never beside the machine's own NetworkManager and BlueZ.
    assert.match(process.env.DBUS_SYSTEM_BUS_ADDRESS ?? '', /kuvo-bus-sistema/, 'hace falta scripts/con-bus-de-sistema');
    servicios.push(await simulacro(['--template', 'networkmanager'], 'org.freedesktop.NetworkManager'));
    servicios.push(await simulacro(['--template', 'bluez5'], 'org.bluez'));
    const nm = (m, ...a) => gdbus('org.freedesktop.NetworkManager', '/org/freedesktop', `org.freedesktop.DBus.Mock.${m}`, ...a);
    const wlan = ruta(nm('AddWiFiDevice', 'wlan0', 'wlan0', 'uint32 30'));
    nm('AddAccessPoint', wlan, 'ap1', 'Casa', '00:11:22:33:44:55', 'uint32 2', 'uint32 2437', 'uint32 54000', 'byte 70', 'uint32 256');
    nm('AddAccessPoint', wlan, 'ap2', 'Bar <b>', '00:11:22:33:44:66', 'uint32 2', 'uint32 2437', 'uint32 54000', 'byte 40', 'uint32 0');
    const bz = (m, ...a) => gdbus('org.bluez', '/', `org.bluez.Mock.${m}`, ...a);
    bz('AddAdapter', 'hci0', 'kuvo');
    for (const [dir, nombre, clase, uuid] of [['00:1A:7D:DA:71:13', 'Auriculares', 2360324, '0000110b-0000-1000-8000-00805f9b34fb'],
      ['11:22:33:44:55:66', 'Teclado', 9536, '00001124-0000-1000-8000-00805f9b34fb']]) {
      const dispositivo = ruta(bz('AddDevice', 'hci0', dir, nombre));
      bz('PairDevice', 'hci0', dir, 'int32 0');
      gdbus('org.bluez', dispositivo, 'org.freedesktop.DBus.Mock.UpdateProperties', 'org.bluez.Device1',
        `{'Class': <uint32 ${clase}>, 'UUIDs': <['${uuid}']>}`);
    }
    // The template's StartDiscovery reads a filter that only SetDiscoveryFilter creates.
    gdbus('org.bluez', '/org/bluez/hci0', 'org.bluez.Adapter1.SetDiscoveryFilter', '@a{sv} {}');
    kuvo = await arrancar();
    isla = await kuvo.pagina('isla');
  });

  after(async () => {
    await kuvo?.cerrar();
    await Promise.all(servicios.map(parar));
  });

  test('Wi-Fi: estado, lista, unirse con clave y apagar la radio', async () => {
    const estado = await isla.invocar('controls_state');
    assert.equal(estado.ok, true);
    assert.deepEqual(estado.valor.wifi, { on: true, ssid: '', signal: null });
    assert.deepEqual(estado.valor.bluetooth, { on: true });

    const lista = await isla.invocar('wifi_list', { scan: true });
    assert.deepEqual(lista, { ok: true, valor: { on: true, networks: [
      { ssid: 'Casa', signal: 70, secure: true, auth: 'WPA2', known: false, connected: false },
      { ssid: 'Bar <b>', signal: 40, secure: false, auth: 'Abierta', known: false, connected: false },
    ] } });

    assert.deepEqual(await isla.invocar('wifi_connect', { ssid: 'Casa', password: null }), { ok: true, valor: 'needs_password' });
    assert.deepEqual(await isla.invocar('wifi_connect', { ssid: 'Casa', password: CLAVE }), { ok: true, valor: 'ok' });
    const unida = await isla.invocar('controls_state');
    assert.deepEqual(unida.valor.wifi, { on: true, ssid: 'Casa', signal: 70 });
    assert.ok(!kuvo.salida.includes(CLAVE), 'la clave del Wi-Fi salió en el registro');

    assert.deepEqual(await isla.invocar('wifi_forget', { ssid: 'Casa' }), { ok: true, valor: null });
    assert.deepEqual(await isla.invocar('controls_toggle', { key: 'wifi', on: false }), { ok: true, valor: null });
    assert.deepEqual(await isla.invocar('wifi_list', { scan: true }), { ok: true, valor: { on: false, networks: [] } });
    assert.deepEqual((await isla.invocar('controls_state')).valor.wifi, { on: false, ssid: '', signal: null });
    assert.deepEqual(await isla.invocar('controls_toggle', { key: 'dark_mode', on: true }),
      { ok: false, error: 'control desconocido: dark_mode' });
  });

  test('Bluetooth: emparejados, conectar solo el audio, buscar y emparejar lo que ya no está', async () => {
    const lista = await isla.invocar('bt_list');
    assert.deepEqual(lista, { ok: true, valor: { on: true, paired: [
      { id: 'bluetooth-00:1a:7d:da:71:13', name: 'Auriculares', connected: false, kind: 'audio' },
      { id: 'bluetooth-11:22:33:44:55:66', name: 'Teclado', connected: false, kind: 'input' },
    ], found: [] } });
    assert.deepEqual(await isla.invocar('bt_connect', { id: 'bluetooth-00:1a:7d:da:71:13', on: true }), { ok: true, valor: 'ok' });
    assert.deepEqual(await isla.invocar('bt_connect', { id: 'bluetooth-11:22:33:44:55:66', on: true }), { ok: true, valor: 'not_audio' });
    assert.deepEqual(await isla.invocar('bt_scan', { on: true }), { ok: true, valor: null });
    assert.deepEqual(await isla.invocar('bt_pair', { id: 'bluetooth-aa:bb:cc:dd:ee:ff' }), { ok: false, error: 'ya no está a la vista' });
    assert.deepEqual(await isla.invocar('bt_scan', { on: false }), { ok: true, valor: null });
    assert.deepEqual(await isla.invocar('controls_toggle', { key: 'bluetooth', on: false }), { ok: true, valor: null });
    assert.deepEqual((await isla.invocar('bt_list')).valor.on, false);
    assert.deepEqual((await isla.invocar('controls_state')).valor.bluetooth, { on: false });
  });
});
