import os from 'node:os';
import path from 'node:path';

// Every command the pages can call, with its arguments as the dispatcher reads them. This table is
// the one place that says how each command answers: `cuerpo` is how a good call is answered (a
// check of the value, or `rechaza(text)`).

// Argument kinds: a well-formed value, and a value of the wrong kind that the dispatcher refuses.
export const TIPOS = {
  texto: { bueno: 'hola', malo: 123 },
  texto_o_nada: { bueno: null, malo: 5 },
  bandera: { bueno: false, malo: 'sí' },
  bandera_o_nada: { bueno: null, malo: 1 },
  entero: { bueno: 999999, malo: '1' },
  sin_signo: { bueno: 999999, malo: -1 },
  cuenta_o_nada: { bueno: null, malo: -1 },
  numero: { bueno: 1, malo: 'x' },
  numero_o_nada: { bueno: null, malo: 'x' },
  enteros: { bueno: [], malo: 'x' },
  textos: { bueno: [], malo: 5 },
  puntos: { bueno: [], malo: [[1]] },
  items: { bueno: [], malo: {} },
  respuestas: { bueno: {}, malo: [] },
  lugar_o_nada: { bueno: null, malo: 5 },
};

const nulo = (v) => v === null;
const lista = Array.isArray;
// A body whose good call, in the test's private desktop, ends on its own failure path with this text.
const rechaza = (texto) => ({ rechazo: texto });
// A short WAV of silence that the notes test command reads.
export const WAV_CORTO = path.join(os.tmpdir(), 'kuvo-e2e-silencio.wav');
const booleano = (v) => typeof v === 'boolean';
const conClaves = (...claves) => (v) => v !== null && typeof v === 'object' && claves.every((c) => c in v);

// name: [parameters "key:kind" in declared order, the body's answer check or undefined, good args].
export const COMANDOS = {
  isla_foco: ['', nulo],
  isla_soltar_foco: ['', nulo],
  isla_zona: ['x:numero y:numero w:numero h:numero', nulo, { x: 460, y: 0, w: 200, h: 36 }],
  isla_panel_abierto: ['abierto:bandera', nulo],
  isla_musica: ['', (v) => v === 'nada'],
  ajustes_leer: ['', conClaves('ajustes', 'voces')],
  ajustes_color: ['color:texto', nulo, { color: 'azul-claro' }],
  ajustes_lugar: ['lugar:lugar_o_nada', nulo],
  clima_buscar: ['texto:texto', (v) => Array.isArray(v) && v[0]?.nombre === 'Madrid', { texto: 'Madrid' }],
  voz_hay_clave: ['', booleano],
  web_hay_clave: ['', booleano],
  web_guardar_clave: ['clave:texto', nulo, { clave: 'tvly-prueba' }],
  ajustes_borrar_todo: ['', nulo],
  tarea_marcar: ['id:entero hecha:bandera', nulo],
  tarea_borrar: ['id:entero', nulo],
  modelos_estado: ['', conClaves('estado', 'fraccion', 'mb', 'error')],
  modelos_descargar: ['', nulo],
  modelos_cancelar: ['', nulo],
  modelos_borrar: ['', nulo],
  voz_escribir: ['texto:texto', nulo],
  ajustes_voz: ['nombre:texto', rechaza('no hay una voz «hola»')],
  voz_guardar_clave: ['clave:texto', rechaza('sin clave de Gemini'), { clave: ' ' }],
  voz_activar_microfono: ['', nulo],
  voz_prueba_audio: ['ruta:texto', nulo, { ruta: WAV_CORTO }],
  confirmar_responder: ['si:bandera', nulo],
  open_external: ['target:texto', nulo, { target: 'ms-settings:sound' }],
  today_data: ['', conClaves('todos', 'events', 'reminders')],
  cita_marcar: ['id:entero hecha:bandera', nulo],
  tarea_anadir: ['texto:texto', Number.isInteger],
  weather_now: ['', rechaza('sin ubicación')],
  clip_list: ['', (v) => lista(v?.items) && v.keep === 30 && v.history === true],
  clip_full: ['id:entero', rechaza('ya no está en el historial')],
  clip_thumb: ['id:entero', rechaza('ya no está en el historial')],
  clip_copy: ['ids:enteros', rechaza('no hay nada que copiar'), { ids: [999999] }],
  clip_paste: ['ids:enteros', rechaza('no hay nada que pegar'), { ids: [999999] }],
  clip_pin: ['ids:enteros pin:bandera', nulo, { ids: [999999], pin: true }],
  clip_remove: ['ids:enteros', nulo, { ids: [999999] }],
  clip_clear: ['', nulo],
  clip_settings: ['keep:cuenta_o_nada history:bandera_o_nada', nulo],
  apps_home: ['', conClaves('starred', 'recent', 'all')],
  apps_search: ['query:texto', (v) => lista(v?.items)],
  files_search: ['query:texto', (v) => lista(v?.items)],
  app_icons: ['items:items', (v) => v !== null && typeof v === 'object' && !lista(v) && Object.keys(v).length === 0],
  app_star: ['id:texto', booleano],
  launcher_open: ['kind:texto id:texto nombre:texto_o_nada', rechaza('tipo desconocido: hola')],
  // The private system bus has no network or Bluetooth service and the private desktop no backlight.
  controls_state: ['', (v) => JSON.stringify(Object.keys(v)) === '["wifi","bluetooth","audio","night_light","dark_mode"]'
    && typeof v.audio.name === 'string' && typeof v.audio.volume === 'number' && typeof v.audio.muted === 'boolean'],
  controls_toggle: ['key:texto on:bandera', rechaza('control desconocido: hola')],
  controls_volume: ['value:numero_o_nada muted:bandera_o_nada', nulo, { value: 40, muted: false }],
  brightness_get: ['', nulo],
  brightness_set: ['value:numero', rechaza('esta pantalla no deja cambiar el brillo')],
  night_strength: ['value:numero_o_nada', (v) => v === null || Number.isInteger(v)],
  wifi_list: ['scan:bandera', (v) => JSON.stringify(v) === '{"on":null,"networks":[]}'],
  wifi_connect: ['ssid:texto password:texto_o_nada', (v) => v === 'failed', { ssid: 'Casa', password: 'secreta123' }],
  wifi_disconnect: ['', rechaza('no hay servicio de Wi-Fi (org.freedesktop.DBus.Error.ServiceUnknown)')],
  wifi_forget: ['ssid:texto', rechaza('no se pudo olvidar la red (no está guardada)')],
  bt_list: ['', (v) => JSON.stringify(v) === '{"on":null,"paired":[],"found":[],"error":"el servicio de Bluetooth no responde"}'],
  bt_scan: ['on:bandera', nulo],
  bt_pair: ['id:texto', rechaza('ya no está a la vista')],
  bt_connect: ['id:texto on:bandera', rechaza('el servicio de Bluetooth no responde')],
  audio_list: ['', (v) => v?.outputs?.[0]?.id === 'kuvo_nulo' && v.outputs[0].default && v.inputs?.[0]?.id === 'kuvo_seno'],
  audio_default: ['id:texto', nulo, { id: 'kuvo_nulo' }],
  media_now: ['', nulo],
  media_cmd: ['cmd:texto', rechaza('no suena nada'), { cmd: 'play' }],
  wall_list: ['source:texto', conClaves('source', 'current', 'folder', 'folder_name', 'items')],
  wall_thumb: ['path:texto', nulo],
  wall_apply: ['path:texto', rechaza('no existe hola')],
  wall_bing: ['', rechaza('Bing no devolvió imagen')],
  wall_pick_folder: ['', nulo],
  wall_open_folder: ['', rechaza('el sistema no pudo abrir la carpeta de imágenes: no existe')],
  resources_now: ['', conClaves('cpu', 'ram', 'gpus', 'red', 'disco', 'bateria', 'encendido')],
  power_action: ['key:texto', rechaza('acción desconocida: hola')],
  equipo_animo: ['', (v) => ['normal', 'cpu_alta', 'memoria_llena', 'bateria_baja', 'bateria_critica'].includes(v.animo)
    && typeof v.motivo === 'string' && typeof v.enchufado === 'boolean'],
  notas_lista: ['consulta:texto', lista],
  notas_leer: ['id:entero', nulo],
  notas_borrar: ['id:entero', nulo],
  notas_copiar: ['id:entero', rechaza('esa nota ya no está')],
  notas_reintentar: ['', nulo],
  notas_prueba: ['ruta:texto', Number.isInteger, { ruta: WAV_CORTO }],
  llamada_estado: ['', (v) => v?.grabando === false],
  llamada_empezar: ['', rechaza('para grabar llamadas hace falta el modelo de voz del equipo (se baja en Ajustes o en Notas)')],
  llamada_terminar: ['', nulo],
  rodear_prueba: ['imagen:texto puntos:puntos', nulo, { imagen: path.resolve(import.meta.dirname, '../../ui/kuvo/icono.png'), puntos: [] }],
  soltar_prueba: ['rutas:textos', rechaza('sin archivos')],
  claude_conexion: ['', conClaves('valido', 'conectado', 'estaCopia', 'ajustes', 'eventos', 'orden')],
  claude_conectar: ['', conClaves('copia')],
  claude_desconectar: ['', conClaves('copia')],
  claude_estado: ['', nulo],
  claude_mostrar: ['', nulo],
  claude_permiso: ['id:sin_signo permitir:bandera', nulo],
  claude_responder: ['id:sin_signo respuestas:respuestas', nulo],
};

// Commands that wait for the user (a dialog) before they answer: the table's good call cannot run
// them unattended; their own tests close the dialog.
export const ESPERAN_AL_USUARIO = new Set(['wall_pick_folder']);

export function parametros(nombre) {
  const [lista] = COMANDOS[nombre];
  return lista ? lista.split(' ').map((p) => { const [clave, tipo] = p.split(':'); return { clave, tipo }; }) : [];
}

// A well-formed call: the table's own arguments, else a good value of each kind.
export function argumentosBuenos(nombre) {
  const propios = COMANDOS[nombre][2];
  if (propios) return propios;
  return Object.fromEntries(parametros(nombre).map(({ clave, tipo }) => [clave, TIPOS[tipo].bueno]));
}
