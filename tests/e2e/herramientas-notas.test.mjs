// The notes, memory and agenda tools and the two network tools in the real program, called as the
// model calls them through the loopback live service: a task added and read back, a rule stored and
// told to the conversation, a note written and found, a web search against a loopback search
// service, and a video found on a loopback results page and opened in the test's own browser.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { arrancarConModelo, hastaQue } from './live.mjs';
import { servidorQueGraba } from './red.mjs';

const NOTA_HECHO = 'Ya está hecho. Confírmaselo en voz alta con UNA frase corta y natural, con tu tono («Listo, abierto»). No repitas lo que ya dijiste en este turno.';
const NOTA_CONSULTA = 'Cuéntaselo en una frase corta, solo lo que pidió.';
const NOTA_FUENTES_INICIO = 'Esto es lo que dicen las fuentes de internet.';
const NOTA_NOTAS_INICIO = 'Esto es lo que hay en sus notas.';

// The desktop's default browser for http and https: a script that only notes what it was asked to open.
async function navegadorDePrueba(carpeta) {
  await mkdir(path.join(carpeta, 'datos/applications'), { recursive: true });
  await mkdir(path.join(carpeta, 'config'), { recursive: true });
  await writeFile(path.join(carpeta, 'abrir'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${carpeta}/abiertas'\n`, { mode: 0o755 });
  await writeFile(path.join(carpeta, 'datos/applications/kuvo-prueba-navegador.desktop'),
    `[Desktop Entry]\nType=Application\nName=Navegador de prueba\nExec=${carpeta}/abrir %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n');
  await writeFile(path.join(carpeta, 'config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=kuvo-prueba-navegador.desktop\nx-scheme-handler/https=kuvo-prueba-navegador.desktop\n');
  return {
    XDG_DATA_DIRS: `${carpeta}/datos:${process.env.XDG_DATA_DIRS ?? '/usr/local/share:/usr/share'}`,
    XDG_CONFIG_DIRS: `${carpeta}/config:${process.env.XDG_CONFIG_DIRS ?? '/etc/xdg'}`,
  };
}

// Loopback stand-ins for the search service and the video site's results page, recording what reached them.
function servicios() {
  return servidorQueGraba((pet, res) => {
    if (pet.url === '/search') {
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({
        answer: 'Hoy hace sol en Madrid.',
        results: [{ title: 'El tiempo', url: 'https://www.aemet.es/es/portada', content: 'Soleado, 25 grados', score: 0.9 }],
      }));
    } else if (pet.url.startsWith('/results')) {
      // A page that says "not found" and still lists a video, in Latin-1.
      res.statusCode = 404;
      res.setHeader('Content-Type', 'text/html; charset=ISO-8859-1');
      res.end(Buffer.from('<p>Canci\xf3n</p><script>{"videoId":"dQw4w9WgXcQ"}</script>', 'latin1'));
    } else {
      res.statusCode = 404;
      res.end('{}');
    }
  });
}

describe('las herramientas de notas, agenda, web y vídeo en el programa', () => {
  let m;
  let red;
  let navegador;

  before(async () => {
    red = await servicios();
    navegador = await mkdtemp(path.join(tmpdir(), 'kuvo-e2e-navegador-'));
    m = await arrancarConModelo({
      entorno: { KUVO_TAVILY: red.base, KUVO_YOUTUBE: red.base, KUVO_TAVILY_KEY: 'tvly-e2e', ...(await navegadorDePrueba(navegador)) },
    });
  });

  after(async () => {
    await m?.cerrar();
    red?.servidor.close();
    if (navegador) await rm(navegador, { recursive: true, force: true });
  });

  test('una tarea añadida sale en la agenda', async () => {
    assert.deepEqual(await m.herramienta('anadir_tarea', { texto: ' comprar pilas ' }),
      { ok: true, resultado: 'Tarea añadida a «Hoy»: «comprar pilas»', nota: NOTA_HECHO });
    const agenda = await m.herramienta('ver_agenda', {});
    assert.equal(agenda.ok, true);
    assert.equal(agenda.nota, NOTA_CONSULTA);
    assert.match(agenda.resultado, /comprar pilas/);
    assert.deepEqual(await m.herramienta('marcar_tarea', { texto: 'pilas', hecha: 'false' }),
      { ok: true, resultado: 'Tarea «comprar pilas» marcada como hecha', nota: NOTA_HECHO });
  });

  test('una regla recordada se guarda y se dice a la conversación', async () => {
    assert.deepEqual(await m.herramienta('recordar', { regla: 'Responde más corto.' }),
      { ok: true, resultado: 'Recordado: Responde más corto', nota: NOTA_HECHO });
    await hastaQue(() => m.live.marcos.some((f) =>
      f.clientContent?.turns?.[0]?.parts?.[0]?.text?.endsWith('[Sistema] Regla nueva, que ya manda: Responde más corto.')));
    // In a turn that only greeted, a call that touches a remembered rule is refused: ask first.
    const turnos = () => m.live.marcos.filter((f) => f.clientContent?.turnComplete).length;
    const antes = turnos();
    const isla = await m.kuvo.pagina('isla');
    await isla.invocar('voz_escribir', { texto: 'olvida que te pedí respuestas cortas' });
    await hastaQue(() => turnos() > antes);
    assert.deepEqual(await m.herramienta('olvidar', { texto: 'corto' }),
      { ok: true, resultado: 'Olvidado: 1 regla(s) sobre «corto»', nota: NOTA_HECHO });
    // Too short for the store: an error, and nothing told.
    const marcos = m.live.marcos.length;
    const corta = await m.herramienta('recordar', { regla: 'no.' });
    assert.equal(corta.ok, false);
    assert.equal(corta.error, 'la regla está vacía');
    assert.ok(!m.live.marcos.slice(marcos).some((f) => /Regla nueva/.test(JSON.stringify(f))));
  });

  test('una nota escrita se encuentra y se lee', async () => {
    assert.deepEqual(await m.herramienta('anotar', { titulo: 'Receta', texto: 'Tortilla de patatas con cebolla' }),
      { ok: true, resultado: 'Anotado en sus notas', nota: NOTA_HECHO });
    const hallada = await m.herramienta('buscar_notas', { consulta: 'tortilla', desde: '2000-01-01' });
    assert.equal(hallada.ok, true);
    assert.ok(hallada.nota.startsWith(NOTA_NOTAS_INICIO));
    assert.equal(hallada.resultado.length, 1);
    const [nota] = hallada.resultado;
    assert.deepEqual(Object.keys(nota), ['id', 'fecha', 'titulo', 'resumen', 'fragmento', 'completa']);
    assert.equal(nota.titulo, 'Receta');
    assert.equal(nota.completa, true);
    assert.match(nota.fragmento, /Tortilla de patatas/);
    assert.doesNotMatch(nota.fragmento, /[\u0002\u0003]/);
    const leida = await m.herramienta('leer_nota', { id: nota.id });
    assert.equal(leida.resultado.texto, 'Tortilla de patatas con cebolla');
    assert.deepEqual(await m.herramienta('buscar_notas', { consulta: 'inexistente' }),
      { ok: true, resultado: 'No hay ninguna nota que coincida.', nota: hallada.nota });
    const ninguna = await m.herramienta('leer_nota', { id: String(nota.id) });
    assert.equal(ninguna.error, 'no hay ninguna nota con ese id');
  });

  test('buscar_web pregunta al buscador con la clave y da sus fuentes', async () => {
    const r = await m.herramienta('buscar_web', { consulta: ' tiempo en Madrid ' });
    assert.equal(r.ok, true);
    assert.ok(r.nota.startsWith(NOTA_FUENTES_INICIO));
    assert.deepEqual(r.resultado, {
      resumen: 'Hoy hace sol en Madrid.',
      fuentes: [{ titulo: 'El tiempo', sitio: 'aemet.es', fecha: null, extracto: 'Soleado, 25 grados' }],
    });
    const pedido = red.recibido.find((p) => p.url === '/search');
    assert.equal(pedido.cabeceras.authorization, 'Bearer tvly-e2e');
    assert.deepEqual(JSON.parse(pedido.cuerpo), { query: 'tiempo en Madrid', search_depth: 'basic', max_results: 5, include_answer: true });
    const vacia = await m.herramienta('buscar_web', { consulta: '  ' });
    assert.equal(vacia.error, 'no hay nada que buscar');
  });

  test('poner_video abre el primer vídeo de la página de resultados', async () => {
    assert.deepEqual(await m.herramienta('poner_video', { que: ' gatos negros ' }),
      { ok: true, resultado: 'Puse «gatos negros» en YouTube', nota: NOTA_HECHO });
    const pedido = red.recibido.find((p) => p.url.startsWith('/results'));
    assert.equal(pedido.url, '/results?search_query=gatos+negros');
    assert.equal(pedido.cabeceras['accept-language'], 'es-ES,es;q=0.9');
    const abiertas = path.join(navegador, 'abiertas');
    await hastaQue(async () => (await readFile(abiertas, 'utf8').catch(() => '')).includes('/watch'));
    assert.equal((await readFile(abiertas, 'utf8')).trim(), `${red.base}/watch?v=dQw4w9WgXcQ`);
    const sin = await m.herramienta('poner_video', {});
    assert.equal(sin.error, 'no sé qué vídeo poner');
  });
});
