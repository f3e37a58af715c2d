// The soak run: the real program in its private desktop, beside a loopback live service, driven in a
// loop for a long time through the end-to-end driver: every catalogue command with good and bad
// arguments, typed turns, the 36 tools called as the model calls them with good and malformed
// arguments, panels opened and closed, the island hidden and shown, files dropped, notes written
// and deleted, the live connection cut mid-frame, answered with garbage and left silent, and the
// sound server, NetworkManager and BlueZ killed and started again. Each minute it records every
// process's proportional memory (PSS) and its own part of it, open descriptors and threads and the
// pages' script errors, then judges the run: after the first two minutes a process's own memory
// grows at most 5 %, descriptors and threads stay flat, no page error, no crash, and every command
// still answers within its usual time.
//   make soak                          (20 minutes; not part of make test)
//   KUVO_AGUANTE_MINUTOS=3 make soak   a shorter run
//   KUVO_AGUANTE_SOLO=paneles,notas make soak   only those activities
// The table, where each process's own memory grew by kind of mapping, and the verdict go to standard
// output and to build/aguante/informe-<fecha>.md.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:https';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { WebSocketServer } from 'ws';
import { CONSTRUCCION, RAIZ, VIGIA_ERRORES, arrancar, hasta, medir, procesos, x11 } from '../e2e/conductor.mjs';
import { COMANDOS, ESPERAN_AL_USUARIO, TIPOS, WAV_CORTO, argumentosBuenos, parametros } from '../e2e/comandos.mjs';
import { certificado, hastaQue, wav16k } from '../e2e/live.mjs';
import { servidorQueGraba } from '../e2e/red.mjs';

const MINUTOS = Number(process.env.KUVO_AGUANTE_MINUTOS ?? 20);
// Some activities alone, to find which one makes a process grow: names joined by commas.
const SOLO = process.env.KUVO_AGUANTE_SOLO ? process.env.KUVO_AGUANTE_SOLO.split(',').map((n) => n.trim()) : null;
const ASIENTO_MIN = 2;                 // the first minutes set the baseline
const CRECIMIENTO = 0.05;
// Before each photo: work still in flight (a detached tool thread, a reply on its way) settles, and
// the web process takes its look at its own memory (every 10 s), handing back what a panel or a
// restyle left, as it does when the user stops.
const ASENTAR_MS = 12_000;
const PLAZO_HERRAMIENTA = 60_000;
const PLAZO_ORDEN = 30_000;
const SUPER = 0xffeb;
const ALT = 0xffe9;

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const ahora = () => Number(process.hrtime.bigint() / 1_000_000n);
const inicio = ahora();
const minuto = () => (ahora() - inicio) / 60_000;
const log = (...a) => console.log(`[${minuto().toFixed(1).padStart(5)} min]`, ...a);

// ---- The live service ---------------------------------------------------------------------------

// Answers every set-up and ends every user turn with a short spoken reply, as the model would; the
// soak switches the next connection to silence, or breaks the current one in several ways. It keeps
// counts and the last set-up rather than every frame: a long run sends many pictures.
async function servicioLive(c) {
  const https = createServer({ cert: await readFile(c.cert), key: await readFile(c.clave) });
  const wss = new WebSocketServer({ server: https, maxPayload: 64 << 20 });
  const estado = { turnos: 0, soltados: 0, setup: null, respuestas: new Map(), conexiones: 0 };
  let actual = null;
  let callarLaProxima = false;
  const respuesta = (texto) => ({
    serverContent: {
      modelTurn: { parts: [{ inlineData: { mimeType: 'audio/pcm;rate=24000', data: Buffer.alloc(4800).toString('base64') } }] },
      outputTranscription: { text: texto },
    },
  });
  wss.on('connection', (ws) => {
    estado.conexiones++;
    const muda = callarLaProxima;
    callarLaProxima = false;
    actual = ws;
    ws.on('error', () => {});
    ws.on('message', (datos) => {
      const texto = datos.toString();
      let m;
      try { m = JSON.parse(texto); } catch { return; }
      if (m.setup) estado.setup = m.setup;
      if (m.clientContent?.turnComplete) estado.turnos++;
      if (texto.includes('lista de la compra')) estado.soltados++;
      for (const r of m.toolResponse?.functionResponses ?? []) estado.respuestas.set(r.id, r.response);
      if (muda) return;
      if (m.setup) ws.send(JSON.stringify({ setupComplete: {} }));
      if (m.clientContent?.turnComplete) {
        ws.send(JSON.stringify(respuesta('Vale.')));
        ws.send(JSON.stringify({ serverContent: { turnComplete: true } }));
      }
    });
  });
  await new Promise((r) => https.listen(0, '127.0.0.1', r));
  const socket = () => actual?._socket;
  return {
    estado,
    direccion: `127.0.0.1:${https.address().port}`,
    abierta: () => actual !== null && actual.readyState === 1,
    enviar: (m) => { if (actual?.readyState === 1) actual.send(JSON.stringify(m)); },
    // The next connection takes the set-up and never answers it; the current one closes cleanly.
    callarLaProxima: () => { callarLaProxima = true; actual?.close(1000, ''); actual = null; },
    // A text frame that announces 256 bytes, 20 of them sent, then the connection dropped.
    cortarAMitad: () => {
      const s = socket();
      actual = null;
      if (!s) return;
      s.write(Buffer.concat([Buffer.from([0x81, 126, 0x01, 0x00]), Buffer.from('{"serverContent":{"m')]));
      s.destroy();
    },
    // Frames the model never sends: not JSON, binary noise, JSON of the wrong shape, then raw bytes
    // that are no websocket frame at all.
    basura: () => {
      if (actual?.readyState !== 1) return;
      actual.send('esto no es JSON {');
      actual.send(randomBytes(64));
      for (const m of [{ serverContent: 5 }, { toolCall: { functionCalls: 'x' } }, { toolCall: { functionCalls: [{ id: 5, name: null }] } },
        { serverContent: { modelTurn: { parts: [{ inlineData: { mimeType: 'audio/pcm;rate=24000', data: '!!!' } }] } } },
        { sessionResumptionUpdate: { newHandle: 7 } }, { goAway: { timeLeft: 'mañana' } }, []]) actual.send(JSON.stringify(m));
      socket()?.write(randomBytes(32));
      actual = null;
    },
    // The current connection goes quiet: nothing read, nothing sent, no pong.
    congelar: () => { socket()?.pause(); actual = null; },
    cerrar: () => { for (const x of wss.clients) x.terminate(); wss.close(); https.close(); },
  };
}

// ---- Outside services ---------------------------------------------------------------------------

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkqGf4DwADhAGAWjR9awAAAABJRU5ErkJggg==', 'base64');

// Place search, forecast, location, pictures of the day, web search, the video site and the REST
// model that titles notes, all on one loopback port.
function serviciosDeRed() {
  return servidorQueGraba((pet, res) => {
    const u = pet.url;
    res.setHeader('Content-Type', 'application/json');
    if (u.startsWith('/v1/search')) return res.end(JSON.stringify({ results: [{ name: 'Madrid', latitude: 40.4, longitude: -3.7, admin1: 'Madrid', country: 'España' }] }));
    if (u === '/json/?lang=es') return res.end(JSON.stringify({ lat: 40.4, lon: -3.7, city: 'Madrid' }));
    if (u.startsWith('/v1/forecast')) {
      return res.end(JSON.stringify({
        current: { temperature_2m: 21, weather_code: 3, is_day: 1, apparent_temperature: 20, relative_humidity_2m: 50, wind_speed_10m: 9 },
        daily: { time: ['2031-05-04'], weather_code: [3], temperature_2m_max: [22], temperature_2m_min: [11], precipitation_probability_max: [10] },
      }));
    }
    if (u.startsWith('/HPImageArchive.aspx')) return res.end(JSON.stringify({ images: [{ url: '/th?id=OHR.Faro_1920x1080.jpg', title: 'Faro' }] }));
    if (u.startsWith('/th?')) return res.end(PNG);
    if (u === '/search') return res.end(JSON.stringify({ answer: 'Soleado.', results: [{ title: 'El tiempo', url: 'https://ejemplo.invalid/', content: 'Sol', score: 0.9 }] }));
    if (u.startsWith('/results')) {
      res.setHeader('Content-Type', 'text/html');
      return res.end('<script>{"videoId":"dQw4w9WgXcQ"}</script>');
    }
    if (u.includes(':generateContent')) {
      return res.end(JSON.stringify({ candidates: [{ content: { parts: [{ text: '{"titulo":"Nota de prueba","resumen":"Una nota."}' }] } }] }));
    }
    res.statusCode = 404;
    res.end('{}');
  });
}

// Programs the desktop would open (a settings program, a browser, a text editor, a file viewer)
// replaced by one that only notes what it was asked.
async function abridores(carpeta) {
  await mkdir(path.join(carpeta, 'bin'), { recursive: true });
  await mkdir(path.join(carpeta, 'datos/applications'), { recursive: true });
  await mkdir(path.join(carpeta, 'config'), { recursive: true });
  const apunta = `#!/bin/sh\nprintf '%s\\n' "$*" >> '${carpeta}/abiertos'\nexit 0\n`;
  for (const p of ['gnome-control-center', 'abrir', 'xdg-email']) await writeFile(path.join(carpeta, 'bin', p), apunta, { mode: 0o755 });
  const tipos = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto', 'text/plain', 'image/png', 'image/jpeg',
    'application/pdf', 'inode/directory', 'application/octet-stream'];
  await writeFile(path.join(carpeta, 'datos/applications/kuvo-aguante.desktop'),
    `[Desktop Entry]\nType=Application\nName=Abridor de prueba\nExec=${carpeta}/bin/abrir %u\nMimeType=${tipos.join(';')};\nNoDisplay=true\n`);
  await writeFile(path.join(carpeta, 'config/mimeapps.list'),
    `[Default Applications]\n${tipos.map((t) => `${t}=kuvo-aguante.desktop`).join('\n')}\n`);
  return {
    PATH: `${carpeta}/bin:${process.env.PATH}`,
    XDG_DATA_DIRS: `${carpeta}/datos:${process.env.XDG_DATA_DIRS ?? '/usr/local/share:/usr/share'}`,
    XDG_CONFIG_DIRS: `${carpeta}/config:${process.env.XDG_CONFIG_DIRS ?? '/etc/xdg'}`,
  };
}

// ---- Services on the private system bus -----------------------------------------------------------

function gdbus(destino, ruta, metodo, ...args) {
  const r = spawnSync('gdbus', ['call', '--system', '--dest', destino, '--object-path', ruta, '--method', metodo, ...args],
    { timeout: 10_000, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${metodo}: ${r.stderr}`);
  return r.stdout.trim();
}

function tieneDueño(nombre) {
  const r = spawnSync('gdbus', ['call', '--system', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', nombre], { encoding: 'utf8', timeout: 10_000 });
  return r.stdout.includes('true');
}

const rutaDe = (salida) => /'([^']+)'/.exec(salida)[1];

// python3-dbusmock's template, up once it owns its name, with the devices the soak uses.
async function servicioDelSistema(plantilla, nombre, poblar) {
  const p = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--system', '--template', plantilla], { stdio: 'ignore' });
  await hastaQue(() => tieneDueño(nombre), 30_000);
  poblar();
  return p;
}

const SERVICIOS_DEL_SISTEMA = {
  networkmanager: ['org.freedesktop.NetworkManager', () => {
    const nm = (m, ...a) => gdbus('org.freedesktop.NetworkManager', '/org/freedesktop', `org.freedesktop.DBus.Mock.${m}`, ...a);
    const wlan = rutaDe(nm('AddWiFiDevice', 'wlan0', 'wlan0', 'uint32 30'));
    nm('AddAccessPoint', wlan, 'ap1', 'Casa', '00:11:22:33:44:55', 'uint32 2', 'uint32 2437', 'uint32 54000', 'byte 70', 'uint32 256');
  }],
  bluez5: ['org.bluez', () => {
    const bz = (m, ...a) => gdbus('org.bluez', '/', `org.bluez.Mock.${m}`, ...a);
    bz('AddAdapter', 'hci0', 'kuvo');
    bz('AddDevice', 'hci0', '00:1A:7D:DA:71:13', 'Auriculares');
    bz('PairDevice', 'hci0', '00:1A:7D:DA:71:13', 'int32 0');
    gdbus('org.bluez', '/org/bluez/hci0', 'org.bluez.Adapter1.SetDiscoveryFilter', '@a{sv} {}');
  }],
};

function parar(p) {
  return new Promise((r) => {
    if (!p || p.exitCode !== null || p.signalCode !== null) return r();
    const plazo = setTimeout(r, 5000);
    p.once('exit', () => { clearTimeout(plazo); r(); });
    p.kill('SIGKILL');
  });
}

// ---- The private sound server ---------------------------------------------------------------------

// The daemon that scripts/con-pulseaudio started for the program, found by its configuration file.
async function sonido(pid) {
  const env = Object.fromEntries((await readFile(`/proc/${pid}/environ`, 'utf8')).split('\0').filter(Boolean)
    .map((p) => p.split(/=(.*)/s).slice(0, 2)));
  const carpeta = path.dirname(path.dirname(env.PULSE_SERVER.replace(/^unix:/, '')));
  return { carpeta, env: { PULSE_SERVER: env.PULSE_SERVER, XDG_RUNTIME_DIR: `${carpeta}/run`, PULSE_COOKIE: env.PULSE_COOKIE } };
}

async function pidDeSonido(carpeta) {
  for (const e of await readdir('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    const linea = await readFile(`/proc/${e}/cmdline`, 'utf8').catch(() => '');
    if (linea.startsWith('pulseaudio\0') || linea.includes('/pulseaudio\0')) {
      if (linea.includes(`${carpeta}/kuvo.pa`)) return Number(e);
    }
  }
  return null;
}

// Kills the sound server and starts it again with the same configuration and sockets.
async function reiniciarSonido(s, propios) {
  const pid = await pidDeSonido(s.carpeta);
  if (pid) process.kill(pid, 'SIGKILL');
  await hastaQue(async () => (await pidDeSonido(s.carpeta)) === null || !pid, 10_000);
  const p = spawn('pulseaudio', ['-n', '-F', `${s.carpeta}/kuvo.pa`, '--daemonize=no', '--system=no', '--exit-idle-time=-1',
    '--disable-shm=yes', '--log-target=stderr'], { env: { ...process.env, HOME: `${s.carpeta}/home`, XDG_RUNTIME_DIR: `${s.carpeta}/run` }, stdio: 'ignore' });
  propios.push(p);
  await hastaQue(() => spawnSync('pactl', ['info'], { env: { ...process.env, ...s.env }, timeout: 5000 }).status === 0, 30_000);
}

// ---- Measures ------------------------------------------------------------------------------------

async function cuentas(pid) {
  const fds = (await readdir(`/proc/${pid}/fd`).catch(() => [])).length;
  const estado = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
  const hilos = Number(estado.match(/^Threads:\s+(\d+)/m)?.[1] ?? NaN);
  return { fds, hilos };
}

// A process's memory in kB. PSS charges each page of a shared library to every process that maps
// it, so a process's PSS moves when others on the machine map or drop the same libraries (WebKit,
// LLVM, GTK: over 150 MB of the program's resident pages). Its own part does not: its anonymous
// and shared-memory pages by PSS, and the file pages it has resident, whole.
async function memoria(pid) {
  let archivos = 0;
  // Its own memory by kind of mapping, to tell where it grew: a file's private pages by its name,
  // shared memory by its name, the heap, and anonymous blocks by their size (a thread's stack is
  // one of 8 MB, an allocator arena one of up to 64 MB).
  const porMapa = new Map();
  let actual = null;
  const sumar = (clave, kb) => { if (kb) porMapa.set(clave, (porMapa.get(clave) ?? 0) + kb); };
  for (const linea of (await readFile(`/proc/${pid}/smaps`, 'utf8').catch(() => '')).split('\n')) {
    const cabecera = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s*(.*)$/.exec(linea);
    if (cabecera) {
      const nombre = cabecera[3];
      const kb = (parseInt(cabecera[2], 16) - parseInt(cabecera[1], 16)) / 1024;
      actual = { nombre, kb, deArchivo: nombre.startsWith('/') && !/^\/(SYSV|memfd:|dev\/shm\/)/.test(nombre) };
      continue;
    }
    // Per mapping the kernel gives no anonymous PSS: a file's own pages are its private copies
    // (Anonymous), anything else is the process's own by its PSS.
    const m = /^(Rss|Pss|Anonymous):\s+(\d+)/.exec(linea);
    if (!m || !actual) continue;
    const kb = Number(m[2]);
    if (m[1] === 'Rss') { if (actual.deArchivo) archivos += kb; continue; }
    if ((m[1] === 'Pss') === actual.deArchivo) continue;
    if (actual.nombre) sumar(actual.nombre.replace(/ \(deleted\)$/, ''), kb);
    else sumar(actual.kb >= 1024 ? `anónima de ${Math.round(actual.kb)} kB` : 'anónimas de menos de 1 MB', kb);
  }
  const { pss, propia } = await medir(pid);
  return { pss, propia, archivos, porMapa };
}

// Where a process's own memory grew between two photos, largest first.
function dondeCrecio(antes, despues, cuantos = 8) {
  const claves = new Set([...antes.keys(), ...despues.keys()]);
  return [...claves]
    .map((k) => [k, (despues.get(k) ?? 0) - (antes.get(k) ?? 0)])
    .filter(([, d]) => Math.abs(d) >= 256)
    .sort((a, b) => b[1] - a[1])
    .slice(0, cuantos)
    .map(([k, d]) => `${k} ${d > 0 ? '+' : ''}${(d / 1024).toFixed(1)} MB`);
}

// One row per process of the program, plus the script errors of its two pages. The pages' script
// garbage is collected first: otherwise the web process's memory shows when its collector last ran.
async function foto(kuvo, paginas) {
  for (const pagina of Object.values(paginas)) await pagina.mandar('Heap.gc', {}, 10_000).catch(() => {});
  await esperar(2000);
  const filas = [];
  for (const p of await procesos(kuvo.pid)) {
    const m = await memoria(p.pid);
    if (Number.isNaN(m.pss) || Number.isNaN(m.propia)) continue;
    filas.push({ pid: p.pid, nombre: p.nombre, ...m, ...(await cuentas(p.pid)) });
  }
  const errores = [];
  for (const [nombre, pagina] of Object.entries(paginas)) {
    const e = await pagina.evaluar('window.__errores__ ?? ["sin vigía"]', 10_000).catch((x) => [`sin respuesta: ${x.message}`]);
    for (const t of e) errores.push(`${nombre}: ${t}`);
  }
  return { minuto: minuto(), filas, errores };
}

// ---- Driving ------------------------------------------------------------------------------------

// Each command's answer times, and the calls that broke the rules.
const tiempos = new Map();
const hallazgos = [];
const hallar = (que) => { hallazgos.push(`${minuto().toFixed(1)} min: ${que}`); log('HALLAZGO', que); };

async function orden(isla, nombre, args, { medirlo = true, plazo = PLAZO_ORDEN } = {}) {
  const t0 = ahora();
  let r;
  try {
    r = await isla.invocar(nombre, args, plazo);
  } catch (e) {
    hallar(`${nombre} no contestó: ${e.message}`);
    return null;
  }
  if (medirlo) {
    if (!tiempos.has(nombre)) tiempos.set(nombre, []);
    tiempos.get(nombre).push(ahora() - t0);
  }
  return r;
}

// Every command with the table's good arguments, then with a bad first argument.
async function catalogo(isla) {
  const nombres = Object.keys(COMANDOS).filter((n) => n !== 'ajustes_borrar_todo' && !ESPERAN_AL_USUARIO.has(n)).concat('ajustes_borrar_todo');
  for (const nombre of nombres) await orden(isla, nombre, argumentosBuenos(nombre));
  for (const nombre of Object.keys(COMANDOS)) {
    const ps = parametros(nombre);
    if (ps.length === 0 || ESPERAN_AL_USUARIO.has(nombre)) continue;
    const r = await orden(isla, nombre, { ...argumentosBuenos(nombre), [ps[0].clave]: TIPOS[ps[0].tipo].malo }, { medirlo: false });
    if (r && (r.ok || !String(r.error).startsWith(`invalid args \`${ps[0].clave}\``))) hallar(`${nombre} aceptó un argumento malo: ${JSON.stringify(r)}`);
  }
  const r = await orden(isla, 'Orden_que_no_existe', {}, { medirlo: false });
  if (r?.ok !== false) hallar('una orden desconocida no se rechazó');
}

// The declarations the program sent the model: name -> parameters schema.
function declaraciones(live) {
  const lista = live.estado.setup?.tools?.flatMap((t) => t.functionDeclarations ?? []) ?? [];
  return new Map(lista.map((d) => [d.name, d.parameters ?? {}]));
}

const VALORES = {
  inicio: '2031-05-04T10:30', cuando: '2031-05-04T10:30', fin: '2031-05-04T11:30', desde: '2031-05-04', hasta: '2031-05-11',
  para: 'ana@ejemplo.invalid', id: 999999, numero: 1, motivo: 'prueba de aguante', que: 'kuvo-aguante-nada',
  nombre: 'kuvo-aguante-nada', consulta: 'aguante', texto: 'prueba de aguante', titulo: 'Aguante', regla: 'cuando pida aguante, sonríe',
};

// Good arguments from the declared schema: enums turn with the round, the rest from the table above
// or a value of the declared type.
function argumentosDe(esquema, vuelta) {
  const args = {};
  for (const [clave, p] of Object.entries(esquema.properties ?? {})) {
    if (p.enum) args[clave] = p.enum[vuelta % p.enum.length];
    else if (clave in VALORES) args[clave] = VALORES[clave];
    else if (p.type === 'integer' || p.type === 'INTEGER' || p.type === 'number' || p.type === 'NUMBER') args[clave] = 1;
    else if (p.type === 'boolean' || p.type === 'BOOLEAN') args[clave] = false;
    else args[clave] = 'aguante';
  }
  return args;
}

// Malformed arguments, one kind per round: not an object, every value of the wrong type, nothing
// at all, a huge text, unknown keys.
function argumentosMalos(esquema, vuelta) {
  const claves = Object.keys(esquema.properties ?? {});
  switch (vuelta % 5) {
    case 0: return [null, [], 'texto', 42][vuelta % 4];
    case 1: return Object.fromEntries(claves.map((c) => [c, typeof VALORES[c] === 'number' ? 'uno' : { x: [1, 2] }]));
    case 2: return {};
    case 3: return Object.fromEntries(claves.map((c) => [c, 'ñ'.repeat(20_000)]));
    default: return { '': null, motivo: 7, __proto__x: true, ['a'.repeat(300)]: 'b' };
  }
}

let siguienteLlamada = 0;
// One tool call as the model makes it; the program's response, or null when none came.
async function herramienta(live, nombre, args) {
  const id = `a${++siguienteLlamada}`;
  live.enviar({ toolCall: { functionCalls: [{ id, name: nombre, args }] } });
  try {
    await hastaQue(() => live.estado.respuestas.has(id), PLAZO_HERRAMIENTA);
  } catch {
    return null;
  }
  const r = live.estado.respuestas.get(id);
  live.estado.respuestas.delete(id);
  return r;
}

// A typed turn that reaches the live service: true once it arrived there.
async function turno(isla, live, texto) {
  const antes = live.estado.turnos;
  const r = await orden(isla, 'voz_escribir', { texto }, { medirlo: false });
  if (!r?.ok) return false;
  try {
    await hastaQue(() => live.estado.turnos > antes, 120_000);
    return true;
  } catch {
    return false;
  }
}

async function herramientas(isla, live, vuelta) {
  if (!live.abierta() && !(await turno(isla, live, 'hola'))) return hallar('sin sesión para las herramientas');
  const decl = declaraciones(live);
  if (decl.size !== 36) hallar(`el programa declaró ${decl.size} herramientas`);
  for (const [nombre, esquema] of decl) {
    for (const args of [argumentosDe(esquema, vuelta), argumentosMalos(esquema, vuelta)]) {
      if (!live.abierta() && !(await turno(isla, live, 'sigue'))) return hallar('la sesión no volvió');
      const r = await herramienta(live, nombre, args);
      if (r === null) hallar(`${nombre} ${JSON.stringify(args).slice(0, 80)}: sin respuesta`);
      else if (typeof r.ok !== 'boolean') hallar(`${nombre}: respuesta sin ok: ${JSON.stringify(r).slice(0, 200)}`);
    }
    // A yes/no question the tool may have opened is answered, as the user would.
    await orden(isla, 'confirmar_responder', { si: false }, { medirlo: false });
  }
}

const TEXTOS = ['hola', '¿qué tiempo hace?', 'sube el volumen', 'abre la calculadora', 'apunta que mañana compro pan',
  'pon música', 'ñandú 🐢 <b>negrita</b>', ' ', 'x'.repeat(4000)];

async function turnosEscritos(isla, live) {
  for (const t of TEXTOS) await orden(isla, 'voz_escribir', { texto: t }, { medirlo: false });
  if (!(await turno(isla, live, 'hola de nuevo'))) hallar('un turno escrito no llegó al servicio');
}

async function paneles(isla) {
  for (const panel of ['controls', 'today', 'notes', 'clipboard', 'apps', 'wallpaper', 'resources', 'power', 'settings']) {
    await isla.entregar('isla-panel', { panel, solo: true });
    await hasta(isla, `I.panel === ${JSON.stringify(panel)}`, 15_000).catch(() => hallar(`el panel ${panel} no se abrió`));
    await esperar(300);
    await isla.evaluar('(cerrarPanel(), true)');
    await hasta(isla, 'I.panel === null', 15_000).catch(() => hallar(`el panel ${panel} no se cerró`));
  }
}

// A short tap of the talk shortcut hides the island, another shows it.
async function ocultarYMostrar(kuvo, isla) {
  // A circled region or dropped files keep even a hidden island in view for 40 s while the
  // assistant asks what to do with them: the tap is judged once that has passed.
  await hasta(isla, 'ahora() >= I.esperarHasta', 45_000).catch(() => hallar('la isla sigue esperando una respuesta'));
  for (const modo of ['oculta', 'kuvo']) {
    const alternar = await isla.suscribir('isla-alternar', 15_000);
    await x11(kuvo, [['tecla', SUPER, 1], ['tecla', ALT, 1], ['pausa', 80], ['tecla', ALT, 0], ['tecla', SUPER, 0]]);
    await alternar.llegada.catch(() => hallar('el toque de Win+Alt no alternó la isla'));
    await hasta(isla, `modo() === "${modo}"`, 15_000).catch(async () => {
      const estado = await isla.evaluar('JSON.stringify({ modo: modo(), panel: I.panel, cerrando: I.cerrando, aviso: I.aviso, ' +
        'actividad: I.actividad, enviando: I.enviando, confirmar: !!I.confirmar, raton: I.raton, oculta: I.oculta, ' +
        'escribiendo: I.escribiendo, llamada: !!I.llamada, claude: !!I.claude, permisos: I.permisos.length, ' +
        'espera: Math.round(Math.max(0, I.esperarHasta - ahora())) })').catch((e) => e.message);
      hallar(`la isla no quedó ${modo}: ${estado}`);
    });
  }
}

async function soltar(isla, live, carpeta) {
  const texto = path.join(carpeta, 'lista de la compra.txt');
  const foto = path.join(carpeta, 'foto.png');
  const antes = live.estado.soltados;
  const r = await orden(isla, 'soltar_prueba', { rutas: [texto, foto, path.join(carpeta, 'no-existe.pdf')] }, { medirlo: false });
  if (!r?.ok) return hallar(`soltar: ${JSON.stringify(r)}`);
  await hastaQue(() => live.estado.soltados > antes, 60_000)
    .catch(() => hallar('lo soltado no llegó al servicio'));
}

async function notas(isla, live) {
  // A tool that changes something acts only in a turn where the user asked.
  if (!(await turno(isla, live, 'apunta una nota de aguante'))) hallar('el turno que pide la nota no llegó');
  const nota = await herramienta(live, 'anotar', { titulo: 'Aguante', texto: `nota de aguante ${minuto().toFixed(2)}`, motivo: 'prueba' });
  if (!nota?.ok) hallar(`anotar: ${JSON.stringify(nota)}`);
  await orden(isla, 'notas_prueba', { ruta: WAV_CORTO }, { medirlo: false });
  const lista = await orden(isla, 'notas_lista', { consulta: '' }, { medirlo: false });
  for (const n of lista?.valor ?? []) await orden(isla, 'notas_borrar', { id: n.id }, { medirlo: false });
}

// The live connection broken three ways; each time a typed turn must find its way back.
async function romperLaConexion(isla, live, vuelta) {
  const maneras = [['cortada a mitad de un marco', () => live.cortarAMitad()], ['con basura', () => live.basura()],
    ['callada', () => live.congelar()], ['muda al configurar', () => live.callarLaProxima()]];
  const [que, hacer] = maneras[vuelta % maneras.length];
  if (!live.abierta()) await turno(isla, live, 'hola');
  hacer();
  const ok = await turno(isla, live, 'después del corte');
  log(`conexión ${que}: ${ok ? 'el turno siguiente llegó' : 'el turno siguiente no llegó'}`);
  if (!ok && !(await turno(isla, live, 'otra vez'))) hallar(`la sesión no se recuperó de una conexión ${que}`);
}

// ---- The run ------------------------------------------------------------------------------------

async function principal() {
  if (!/kuvo-bus-sistema/.test(process.env.DBUS_SYSTEM_BUS_ADDRESS ?? '')) {
    throw new Error('hace falta scripts/con-bus-de-sistema: nunca junto al NetworkManager y BlueZ de la máquina');
  }
  const carpeta = await mkdtemp(path.join(tmpdir(), 'kuvo-aguante-'));
  const propios = [];
  const c = await certificado(carpeta);
  const live = await servicioLive(c);
  const red = await serviciosDeRed();
  await writeFile(WAV_CORTO, wav16k(16000));
  await writeFile(path.join(carpeta, 'lista de la compra.txt'), 'pan, leche y naranjas');
  await writeFile(path.join(carpeta, 'foto.png'), await readFile(path.join(RAIZ, 'ui/kuvo/icono.png')));
  const sistema = {};
  for (const [plantilla, [nombre, poblar]] of Object.entries(SERVICIOS_DEL_SISTEMA)) {
    sistema[plantilla] = await servicioDelSistema(plantilla, nombre, poblar);
  }
  const kuvo = await arrancar({
    entorno: {
      KUVO_GEMINI_KEY: 'AIza-aguante', KUVO_GEMINI_LIVE: live.direccion, KUVO_GEMINI_LIVE_CA: c.cert,
      KUVO_GEMINI_REST: red.base, KUVO_PRUEBA_GEMINI: red.base, KUVO_TAVILY: red.base, KUVO_TAVILY_KEY: 'tvly-aguante',
      KUVO_YOUTUBE: red.base, KUVO_GEOCODIFICACION: red.base, KUVO_IPAPI: red.base, KUVO_METEO: red.base, KUVO_BING: red.base,
      // Nothing leaves the machine: the model hub and any other address go to a closed port.
      https_proxy: 'http://127.0.0.1:9', http_proxy: 'http://127.0.0.1:9', no_proxy: '127.0.0.1,localhost',
      ...(await abridores(carpeta)),
    },
  });
  const informe = [];
  let fin = () => {};
  let cerrando = false;
  try {
    const isla = await kuvo.pagina('isla');
    const rodear = await kuvo.pagina('rodear');
    await isla.evaluar(VIGIA_ERRORES);
    await rodear.evaluar(VIGIA_ERRORES);
    await hasta(isla, 'typeof I === "object" && Number.isFinite(I.visto)', 30_000);
    const sonidoDelPrograma = await sonido(kuvo.pid);
    const paginas = { isla, rodear };
    let vivo = true;
    kuvo.fin.then((f) => {
      vivo = false;
      if (!cerrando) hallar(`el programa terminó: ${JSON.stringify(f)}`);
    });
    fin = async () => {
      await writeFile(path.join(carpeta, 'salida-de-kuvo.txt'), kuvo.salida).catch(() => {});
    };

    const fotos = [await foto(kuvo, paginas)];
    log(`arranque medido (el programa es el proceso ${kuvo.pid})`);
    let siguienteFoto = 1;
    const reiniciar = {
      sonido: () => reiniciarSonido(sonidoDelPrograma, propios),
      networkmanager: async () => {
        await parar(sistema.networkmanager);
        sistema.networkmanager = await servicioDelSistema('networkmanager', ...SERVICIOS_DEL_SISTEMA.networkmanager);
      },
      bluez5: async () => {
        await parar(sistema.bluez5);
        sistema.bluez5 = await servicioDelSistema('bluez5', ...SERVICIOS_DEL_SISTEMA.bluez5);
      },
    };
    const actividades = [
      ['órdenes del catálogo', (v) => catalogo(isla, v)],
      ['turnos escritos', () => turnosEscritos(isla, live)],
      ['herramientas', (v) => herramientas(isla, live, v)],
      ['paneles', () => paneles(isla)],
      ['ocultar y mostrar', () => ocultarYMostrar(kuvo, isla)],
      ['soltar', () => soltar(isla, live, carpeta)],
      ['notas', () => notas(isla, live)],
      ['conexión rota', (v) => romperLaConexion(isla, live, v)],
      ['servicios del sistema', async (v) => {
        const cual = ['sonido', 'networkmanager', 'bluez5'][v % 3];
        await reiniciar[cual]();
        log(`${cual} muerto y arrancado de nuevo`);
      }],
    ];
    const elegidas = SOLO ? actividades.filter(([nombre]) => SOLO.includes(nombre)) : actividades;
    if (SOLO && elegidas.length !== SOLO.length) throw new Error(`KUVO_AGUANTE_SOLO: las actividades son ${actividades.map(([n]) => n).join(', ')}`);
    for (let vuelta = 0; vivo && minuto() < MINUTOS; vuelta++) {
      for (const [nombre, hacer] of elegidas) {
        if (!vivo || minuto() >= MINUTOS) break;
        const t0 = ahora();
        await hacer(vuelta).catch((e) => hallar(`${nombre}: ${e.message}`));
        log(`vuelta ${vuelta}: ${nombre} (${((ahora() - t0) / 1000).toFixed(1)} s)`);
        if (minuto() >= siguienteFoto && vivo) {
          await esperar(ASENTAR_MS);
          fotos.push(await foto(kuvo, paginas));
          log(`medido: ${resumen(fotos.at(-1))}`);
          siguienteFoto = Math.floor(minuto()) + 1;
        }
      }
    }
    // The end: every command once more, against its usual time; then the live road once more.
    const usual = new Map([...tiempos].map(([n, t]) => [n, percentil(t, 0.9)]));
    tiempos.clear();
    if (vivo) await catalogo(isla, 0);
    const lentos = [];
    for (const [nombre, t] of tiempos) {
      const u = usual.get(nombre);
      if (u !== undefined && t[0] > Math.max(2 * u, u + 250)) lentos.push(`${nombre}: ${t[0]} ms (usual ${u} ms)`);
    }
    const sinRespuesta = Object.keys(COMANDOS).filter((n) => !ESPERAN_AL_USUARIO.has(n) && !tiempos.has(n));
    const llega = vivo && (await turno(isla, live, 'última comprobación'));
    const responde = vivo && (await herramienta(live, 'estado_del_equipo', {}))?.ok === true;
    await esperar(ASENTAR_MS);
    if (vivo) fotos.push(await foto(kuvo, paginas));
    informe.push(...veredicto(fotos, { vivo, lentos, sinRespuesta, llega, responde }));
  } finally {
    await fin();
    cerrando = true;
    await kuvo.cerrar();
    live.cerrar();
    red.servidor.close();
    for (const p of [...Object.values(sistema), ...propios]) await parar(p);
    const destino = path.join(CONSTRUCCION, 'aguante');
    await mkdir(destino, { recursive: true });
    const nombre = path.join(destino, `informe-${new Date().toISOString().replace(/[:.]/g, '-')}.md`);
    await writeFile(nombre, informe.join('\n') + '\n');
    await writeFile(nombre.replace(/\.md$/, '-kuvo.txt'), kuvo.salida);
    console.log(informe.join('\n'));
    console.log(`\ninforme en ${nombre}`);
    await rm(carpeta, { recursive: true, force: true });
  }
  return informe.some((l) => l.startsWith('VEREDICTO: no pasa')) ? 1 : 0;
}

function percentil(lista, p) {
  const s = [...lista].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
}

const mb = (kb) => (kb / 1024).toFixed(1);

function resumen(f) {
  const suma = (campo) => mb(f.filas.reduce((s, x) => s + x[campo], 0));
  return `PSS ${suma('pss')} MB en ${f.filas.length} procesos (propia ${suma('propia')} MB, archivos en memoria ${suma('archivos')} MB), ` +
    `${f.errores.length} errores de página`;
}

// The minute-by-minute table and the verdict against the targets.
function veredicto(fotos, { vivo, lentos, sinRespuesta, llega, responde }) {
  const l = [];
  const procesosVistos = new Map();
  for (const f of fotos) for (const x of f.filas) if (!procesosVistos.has(x.pid)) procesosVistos.set(x.pid, x.nombre);
  const columnas = [...procesosVistos].map(([pid, nombre]) => ({ pid, nombre }));
  l.push(`# Aguante de ${MINUTOS} min`, '');
  l.push(`| min | ${columnas.map((c) => `${c.nombre} ${c.pid}: PSS / propia / archivos MB, fd, hilos`).join(' | ')} | PSS total MB | errores de página |`);
  l.push(`|---|${columnas.map(() => '---').join('|')}|---|---|`);
  for (const f of fotos) {
    const celdas = columnas.map((c) => {
      const x = f.filas.find((y) => y.pid === c.pid);
      return x ? `${mb(x.pss)} / ${mb(x.propia)} / ${mb(x.archivos)}, ${x.fds}, ${x.hilos}` : '—';
    });
    l.push(`| ${f.minuto.toFixed(1)} | ${celdas.join(' | ')} | ${mb(f.filas.reduce((s, x) => s + x.pss, 0))} | ${f.errores.length} |`);
  }
  l.push('', 'PSS cuenta a cada proceso su parte de las bibliotecas que comparte con los demás procesos de la máquina, y se mueve ' +
    'cuando estos arrancan o terminan; el crecimiento se juzga sobre lo que es del proceso: su memoria propia (anónima y ' +
    'compartida, por PSS) y las páginas de archivos que tiene en memoria.');
  l.push('');
  const fallos = [];
  const base = fotos.find((f) => f.minuto >= ASIENTO_MIN) ?? fotos.at(-1);
  const ultima = fotos.at(-1);
  // Memory is judged by its floor: a screen capture (8 MB) or a reply on its way comes and goes
  // between two photos, while a leak raises the lowest value seen. The floor at the start is the
  // lowest of the two minutes after the baseline; at the end, the lowest of the last three photos
  // taken after those two minutes.
  const alEmpezar = fotos.filter((f) => f.minuto >= base.minuto && f.minuto < base.minuto + 2);
  const alFinal = fotos.slice(fotos.indexOf(base) + alEmpezar.length).slice(-3);
  if (alFinal.length === 0) {
    fallos.push(`la marcha es corta para juzgar la memoria: hacen falta fotos después del minuto ${(base.minuto + 2).toFixed(1)}`);
    alFinal.push(ultima);
  }
  const suelo = (grupo, pid, campo) => Math.min(...grupo.flatMap((f) => f.filas.filter((y) => y.pid === pid).map((y) => y[campo])));
  if (!vivo) fallos.push('el programa se cayó');
  for (const c of columnas) {
    const a = base.filas.find((y) => y.pid === c.pid);
    const b = ultima.filas.find((y) => y.pid === c.pid);
    if (a && !b) fallos.push(`${c.nombre} ${c.pid} desapareció`);
    if (!a || !b) continue;
    const crece = (campo) => (suelo(alFinal, c.pid, campo) - suelo(alEmpezar, c.pid, campo)) / suelo(alEmpezar, c.pid, campo);
    const tramo = (campo) => `${mb(suelo(alEmpezar, c.pid, campo))} → ${mb(suelo(alFinal, c.pid, campo))} MB (${(crece(campo) * 100).toFixed(1)} %)`;
    l.push(`- ${c.nombre} ${c.pid}: PSS ${tramo('pss')}; propia ${tramo('propia')}; archivos en memoria ${tramo('archivos')}; ` +
      `descriptores ${a.fds} → ${b.fds}, hilos ${a.hilos} → ${b.hilos}`);
    const menor = (grupo) => grupo.flatMap((f) => f.filas.filter((y) => y.pid === c.pid)).reduce((x, y) => (y.propia < x.propia ? y : x));
    const crecio = dondeCrecio(menor(alEmpezar).porMapa, menor(alFinal).porMapa);
    if (crecio.length) l.push(`  - la memoria propia, por mapa (de la foto menor al empezar a la menor al final): ${crecio.join('; ')}`);
    for (const [campo, que] of [['propia', 'la memoria propia'], ['archivos', 'lo que tiene de archivos en memoria']]) {
      if (crece(campo) > CRECIMIENTO) fallos.push(`${c.nombre}: ${que} creció ${(crece(campo) * 100).toFixed(1)} %`);
    }
    // Flat: the floor at the end is no higher than the most seen while the baseline settled (pools
    // come and go).
    const asentando = fotos.filter((f) => f.minuto <= base.minuto).flatMap((f) => f.filas.filter((y) => y.pid === c.pid));
    const techo = (campo) => Math.max(...asentando.map((y) => y[campo]));
    for (const [campo, que] of [['fds', 'descriptores'], ['hilos', 'hilos']]) {
      const fin = suelo(alFinal, c.pid, campo);
      if (fin > techo(campo)) fallos.push(`${c.nombre}: ${que} ${a[campo]} → ${fin} (hasta ${techo(campo)} al empezar)`);
    }
  }
  const errores = new Set(fotos.flatMap((f) => f.errores));
  for (const e of errores) fallos.push(`error de página: ${e}`);
  for (const x of lentos) fallos.push(`orden lenta al final: ${x}`);
  for (const x of sinRespuesta) fallos.push(`orden sin respuesta al final: ${x}`);
  if (!llega) fallos.push('al final un turno escrito no llegó al servicio');
  if (!responde) fallos.push('al final una herramienta no respondió');
  l.push('', `Línea base: minuto ${base.minuto.toFixed(1)}; final: minuto ${ultima.minuto.toFixed(1)}; la memoria, por el menor valor ` +
    `de los minutos ${alEmpezar[0].minuto.toFixed(1)}–${alEmpezar.at(-1).minuto.toFixed(1)} y de los minutos ` +
    `${alFinal[0].minuto.toFixed(1)}–${alFinal.at(-1).minuto.toFixed(1)}.`);
  l.push('', '## Hallazgos durante la marcha', '', ...(hallazgos.length ? hallazgos.map((h) => `- ${h}`) : ['- ninguno']));
  l.push('', fallos.length ? `VEREDICTO: no pasa\n${fallos.map((f) => `- ${f}`).join('\n')}` : 'VEREDICTO: pasa');
  return l;
}

process.exitCode = await principal();
