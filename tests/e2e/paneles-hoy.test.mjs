// The today, wallpapers and settings panels in the real program, in WebKitGTK: the weather from
// loopback stand-ins of its services, the timer run to zero with its beeps, a wallpaper applied
// and read back from GSettings (keyfile backend in the program's temporary HOME), Bing's picture
// of the day saved and applied, and a capture of each state.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { VIGIA_ERRORES, arrancar, hasta, x11 } from './conductor.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
// A 1 × 1 picture.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkqGf4DwADhAGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const PRONOSTICO = {
  current: { temperature_2m: 21.4, weather_code: 3, is_day: 1, apparent_temperature: 20, relative_humidity_2m: 55, wind_speed_10m: 9 },
  daily: {
    time: ['2026-03-02', '2026-03-03', '2026-03-04', '2026-03-05', '2026-03-06'], weather_code: [3, 61, 0, 71, 95],
    temperature_2m_max: [22, 19, 18, 9, 15], temperature_2m_min: [11, 10, 8, 1, 7], precipitation_probability_max: [10, 80, 0, 60, 40],
  },
};

// Loopback stand-ins for ip-api, Open-Meteo and Bing's archive, recording what reached them.
function servicios() {
  const recibido = [];
  const servidor = createServer((pet, res) => {
    recibido.push(pet.url);
    if (pet.url === '/json/?lang=es') return res.end(JSON.stringify({ lat: 43.0097, lon: -7.556, city: 'Lugo' }));
    if (pet.url.startsWith('/v1/forecast?')) return res.end(JSON.stringify(PRONOSTICO));
    if (pet.url.startsWith('/HPImageArchive.aspx?')) return res.end(JSON.stringify({ images: [{ url: '/th?id=OHR.Faro_1920x1080.jpg', title: 'Faro de Lugo' }] }));
    if (pet.url.startsWith('/th?')) return res.end(PNG);
    res.statusCode = 404;
    res.end('{}');
  });
  return new Promise((r) => servidor.listen(0, '127.0.0.1', () => r({ servidor, recibido, base: `http://127.0.0.1:${servidor.address().port}` })));
}

describe('los paneles de hoy, fondos y ajustes en el programa', () => {
  let kuvo;
  let isla;
  let red;
  let fotos;
  let carpetaDeFondos;
  let entornoDelPrograma;

  const gsettings = (...args) => {
    const r = spawnSync('gsettings', args, { env: { PATH: process.env.PATH, ...entornoDelPrograma, GSETTINGS_BACKEND: 'keyfile' }, encoding: 'utf8', timeout: 10_000 });
    return r.stdout.trim();
  };
  const abrirPanel = async (panel) => {
    await isla.entregar('isla-panel', { panel, solo: true });
    await hasta(isla, `I.panel === ${JSON.stringify(panel)} && Muelle.raf === 0`, 10_000);
  };
  const cerrarPanel = async () => {
    await isla.evaluar('(cerrarPanel(), true)');
    await hasta(isla, 'I.panel === null', 5000);
  };

  before(async () => {
    red = await servicios();
    // A file manager of the test's own: the default program for folders, which notes what it opened.
    fotos = await mkdtemp(path.join(tmpdir(), 'kuvo-fotos-'));
    await mkdir(path.join(fotos, 'datos/applications'), { recursive: true });
    await mkdir(path.join(fotos, 'config'), { recursive: true });
    await writeFile(path.join(fotos, 'abrir'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${fotos}/abiertas'\n`, { mode: 0o755 });
    await writeFile(path.join(fotos, 'datos/applications/kuvo-prueba-carpetas.desktop'),
      `[Desktop Entry]\nType=Application\nName=Carpetas de prueba\nExec=${fotos}/abrir %f\nMimeType=inode/directory;\nNoDisplay=true\n`);
    await writeFile(path.join(fotos, 'config/mimeapps.list'), '[Default Applications]\ninode/directory=kuvo-prueba-carpetas.desktop\n');
    kuvo = await arrancar({
      entorno: {
        KUVO_IPAPI: red.base, KUVO_METEO: red.base, KUVO_BING: red.base, GSETTINGS_BACKEND: 'keyfile', XDG_CURRENT_DESKTOP: 'GNOME',
        XDG_DATA_DIRS: `${fotos}/datos:${process.env.XDG_DATA_DIRS ?? '/usr/local/share:/usr/share'}`,
        XDG_CONFIG_DIRS: `${fotos}/config:${process.env.XDG_CONFIG_DIRS ?? '/etc/xdg'}`,
      },
    });
    isla = await kuvo.pagina('isla');
    // The program's own HOME and config folder, where the keyfile backend keeps its settings.
    const propio = await readFile(`/proc/${kuvo.pid}/environ`, 'utf8');
    entornoDelPrograma = Object.fromEntries(propio.split('\0').filter((p) => /^(HOME|XDG_CONFIG_HOME)=/.test(p)).map((p) => p.split(/=(.*)/s).slice(0, 2)));
    // The desktop's default wallpaper folder, in the program's HOME (no user-dirs file: ~/Pictures).
    carpetaDeFondos = path.join(entornoDelPrograma.HOME, 'Pictures', 'Fondos');
    await mkdir(carpetaDeFondos, { recursive: true });
    await writeFile(path.join(carpetaDeFondos, 'playa.png'), PNG);
    await writeFile(path.join(carpetaDeFondos, 'monte.png'), PNG);
    await hasta(isla, 'typeof I === "object" && Number.isFinite(I.visto)', 20_000);
    await isla.evaluar(VIGIA_ERRORES);
  });

  after(async () => {
    await kuvo?.cerrar();
    red?.servidor.close();
    if (fotos) await rm(fotos, { recursive: true, force: true });
  });

  test('hoy: el clima de los servicios de prueba, la semana y el temporizador que llega a cero y pita', async () => {
    await abrirPanel('today');
    await hasta(isla, `$('.td-nota').textContent === 'Nublado, Lugo'`, 10_000);
    assert.equal(await isla.evaluar(`$('.td-grados').textContent`), '21°');
    const pedidos = red.recibido.filter((u) => u.startsWith('/json/') || u.startsWith('/v1/'));
    assert.equal(pedidos.length, 2);
    assert.equal(pedidos[0], '/json/?lang=es');
    assert.ok(pedidos[1].startsWith('/v1/forecast?latitude=43.0097&longitude=-7.556&current='), pedidos[1]);
    await isla.evaluar(`($('.td-clima').click(), true)`);
    const dias = await isla.evaluar(`$$('.td-dia-p small').map((s) => s.textContent)`);
    assert.equal(dias.length, 5);
    assert.equal(dias[0], 'Hoy');
    for (const d of dias.slice(1)) assert.match(d, /^[A-ZÁÉÍÓÚ][a-záéíóú]+$/u, d);
    await isla.capturar('hoy-clima');
    await isla.evaluar('(Q.cerrarBurbuja(), true)');

    // WebKitGTK's short names, once the dot is gone, are the ones the page tests expect of Chromium.
    const cortos = await isla.evaluar(`(() => {
      const m = Array.from({ length: 12 }, (_, i) => new Date(2026, i, 15).toLocaleDateString('es-ES', { month: 'short' }).replace(/\\.$/, ''));
      const d = Array.from({ length: 7 }, (_, i) => new Date(2026, 2, 2 + i, 12).toLocaleDateString('es-ES', { weekday: 'short' }).replace(/\\.$/, ''));
      return [m, d];
    })()`);
    assert.deepEqual(cortos, [
      ['ene', 'feb', 'mar', 'abr', 'may', 'jun', 'jul', 'ago', 'sept', 'oct', 'nov', 'dic'],
      ['lun', 'mar', 'mié', 'jue', 'vie', 'sáb', 'dom'],
    ]);

    // Beeps counted where each tone starts.
    await isla.evaluar(`(() => {
      window.__tonos__ = 0;
      const crear = AudioContext.prototype.createOscillator;
      AudioContext.prototype.createOscillator = function () {
        const o = crear.call(this);
        const empezar = o.start.bind(o);
        o.start = (...a) => { window.__tonos__++; return empezar(...a); };
        return o;
      };
      return true;
    })()`);
    await isla.evaluar(`($('.td-dur').click(), $$('.td-preset')[0].click(), $('.td-start').click(), true)`);
    assert.equal(await isla.evaluar(`$('.td-start').textContent`), 'Pausar');
    await isla.capturar('hoy-temporizador');
    // A minute is long for a test: the same timer, resumed with two seconds left.
    await isla.evaluar('(QuickTimer.pause(), QuickTimer.left = 2, QuickTimer.resume(), true)');
    await cerrarPanel();
    await hasta(isla, 'window.__tonos__ === 6 && !QuickTimer.running', 10_000);
    assert.equal(await isla.evaluar('Isla.kuvo.gestoActual'), 'celebrar');
    await abrirPanel('today');
    assert.deepEqual(await isla.evaluar(`[$('.td-ring-txt').textContent, $('.td-start').textContent]`), ['01:00', 'Iniciar']);
    await cerrarPanel();
    assert.deepEqual(await isla.evaluar('window.__errores__'), []);
  });

  test('fondos: la carpeta listada, la miniatura y el fondo puesto desde la tira, leído de vuelta con gsettings', async () => {
    const items = [path.join(carpetaDeFondos, 'monte.png'), path.join(carpetaDeFondos, 'playa.png')];
    const lista = await isla.invocar('wall_list', { source: 'folder' });
    assert.deepEqual({ ...lista.valor, current: '' }, { source: 'folder', current: '', folder: carpetaDeFondos, folder_name: 'Fondos', items });
    await abrirPanel('wallpaper');
    // The folder's chip lists it for real.
    await isla.evaluar(`($$('.wp-chips .qchip')[1].click(), true)`);
    await hasta(isla, `$$('.wp-card img').length === 2`, 10_000);
    assert.match(await isla.evaluar(`$('.wp-card img').src`), /^data:image\/jpeg;base64,/);
    assert.equal(await isla.evaluar(`$('.wp-count').textContent`), '2 imágenes · Fondos');
    await isla.evaluar(`($$('.wp-card')[1].click(), true)`);
    await esperar(400);
    await isla.evaluar(`($$('.wp-card')[1].click(), true)`);
    await hasta(isla, `$('.qtoast')?.textContent === 'Fondo cambiado'`, 10_000);
    assert.equal(gsettings('get', 'org.gnome.desktop.background', 'picture-uri'), `'file://${items[1]}'`);
    await isla.capturar('fondos-tira');
    // A thumbnail asked again comes from the disk cache.
    const miniaturas = (await readdir(path.join(kuvo.kuvoHome, 'thumbs'))).length;
    assert.equal(miniaturas, 2);
    // The recent ones: the wallpaper just put, marked as the current one.
    const recientes = await isla.invocar('wall_list', { source: 'recent' });
    assert.deepEqual(recientes.valor.items, [items[1]]);
    assert.equal(recientes.valor.current, items[1]);
    // Opening the folder closes the panel and hands the folder to the desktop's file manager.
    await isla.evaluar(`($('.qround[title="Abrir la carpeta"]').click(), true)`);
    await hasta(isla, 'I.panel === null', 5000);
    const fin = Date.now() + 8000;
    let abiertas = '';
    while (Date.now() < fin && !abiertas) abiertas = await readFile(path.join(fotos, 'abiertas'), 'utf8').catch(() => '');
    assert.equal(abiertas, `${carpetaDeFondos}\n`);
    assert.deepEqual(await isla.evaluar('window.__errores__'), []);
  });

  test('fondos: el selector de carpeta cerrado con Escape no cambia nada', async () => {
    const eleccion = isla.invocar('wall_pick_folder', {}, 20_000);
    await esperar(1500);
    await x11(kuvo, [['tecla', 0xff1b, 1], ['tecla', 0xff1b, 0]]);
    assert.deepEqual(await eleccion, { ok: true, valor: null });
    const lista = await isla.invocar('wall_list', { source: 'folder' });
    assert.equal(lista.valor.folder, carpetaDeFondos);
  });

  test('la imagen del día se guarda en "fondos" y queda puesta', async () => {
    const r = await isla.invocar('wall_bing');
    assert.deepEqual(r, { ok: true, valor: null });
    const guardadas = await readdir(path.join(kuvo.kuvoHome, 'fondos'));
    assert.equal(guardadas.length, 1);
    assert.match(guardadas[0], /^\d{8}-Faro_de_Lugo\.jpg$/);
    assert.ok(red.recibido.includes('/th?id=OHR.Faro_UHD.jpg'));
    assert.equal(gsettings('get', 'org.gnome.desktop.background', 'picture-uri'), `'file://${path.join(kuvo.kuvoHome, 'fondos', guardadas[0])}'`);
  });

  test('ajustes: los cinco colores, el lugar automático y su ciudad, y elegir otro vacía el clima guardado', async () => {
    await abrirPanel('settings');
    await hasta(isla, `$$('.aj-color').length === 5 && $('.aj-lugar-d').textContent === 'Ahora mismo, Lugo'`, 10_000);
    await isla.capturar('ajustes');
    const antes = red.recibido.filter((u) => u.startsWith('/v1/forecast')).length;
    const vigo = { nombre: 'Vigo', detalle: 'Galicia, España', lat: 42.2406, lon: -8.7207 };
    assert.deepEqual(await isla.invocar('ajustes_lugar', { lugar: vigo }), { ok: true, valor: null });
    await hasta(isla, `$('.aj-lugar-n').textContent === 'Vigo'`, 5000);
    const t = await isla.invocar('weather_now');
    assert.equal(t.valor.city, 'Vigo');
    const pedidos = red.recibido.filter((u) => u.startsWith('/v1/forecast'));
    assert.equal(pedidos.length, antes + 1);
    assert.ok(pedidos.at(-1).startsWith('/v1/forecast?latitude=42.2406&longitude=-8.7207&'));
    await cerrarPanel();
    assert.deepEqual(await isla.evaluar('window.__errores__'), []);
  });
});
