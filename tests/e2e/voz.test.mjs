// The voice of the real program against a loopback live server: a WAV file goes up as a spoken turn
// and the model's transcript lands in the log as one line; typed text goes up as a typed turn; two
// identical tool calls come back in one tool response.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { arrancar } from './conductor.mjs';
import { certificado, hastaQue, servidorLive } from './live.mjs';


// 16 kHz mono 16-bit PCM of a tone.
function wavDeTono(muestras) {
  const datos = muestras * 2;
  const b = Buffer.alloc(44 + datos);
  b.write('RIFF', 0); b.writeUInt32LE(36 + datos, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24); b.writeUInt32LE(32000, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36); b.writeUInt32LE(datos, 40);
  for (let i = 0; i < muestras; i++) b.writeInt16LE(Math.round(3000 * Math.sin((i * 2 * Math.PI * 440) / 16000)), 44 + 2 * i);
  return b;
}

describe('la voz del programa', () => {
  let carpeta;
  let live;
  let kuvo;
  let isla;

  before(async () => {
    carpeta = await mkdtemp(path.join(tmpdir(), 'kuvo-e2e-voz-'));
    const c = await certificado(carpeta);
    live = await servidorLive(c);
    kuvo = await arrancar({
      entorno: { KUVO_GEMINI_KEY: 'AIza-e2e', KUVO_GEMINI_LIVE: live.direccion, KUVO_GEMINI_LIVE_CA: c.cert },
    });
    isla = await kuvo.pagina('isla');
  });

  after(async () => {
    await kuvo?.cerrar();
    live?.cerrar();
    if (carpeta) await rm(carpeta, { recursive: true, force: true });
  });

  const turnos = () => live.marcos.filter((m) => m.clientContent?.turnComplete);

  test('un WAV sube como turno hablado y la transcripción es una línea del registro', async () => {
    const ruta = path.join(carpeta, 'voz.wav');
    await writeFile(ruta, wavDeTono(16000));
    assert.deepEqual(await isla.invocar('voz_prueba_audio', { ruta }), { ok: true, valor: null });
    await hastaQue(() => turnos().length === 1);
    const partes = turnos()[0].clientContent.turns[0].parts;
    assert.match(partes[0].text, /^\[Contexto: .*\] \[Sistema\] El usuario mantuvo pulsado el atajo de hablar/);
    assert.equal(partes[1].inlineData.mimeType, 'audio/pcm;rate=16000');
    assert.equal(Buffer.from(partes[1].inlineData.data, 'base64').length, 32000);
    // The set-up carried the tools with the reason the model must give for changing ones.
    assert.ok(live.marcos[0].setup.tools[0].functionDeclarations.length > 30);

    const habla = Buffer.alloc(4800).toString('base64');
    live.enviar({ serverContent: { modelTurn: { parts: [{ inlineData: { mimeType: 'audio/pcm;rate=24000', data: habla } }] } } });
    live.enviar({ serverContent: { outputTranscription: { text: 'Hola, ' } } });
    live.enviar({ serverContent: { outputTranscription: { text: 'te escucho.' } } });
    live.enviar({ serverContent: { turnComplete: true } });
    await hastaQue(async () => (await kuvo.registro()).split('\n').some((l) => / Hola, te escucho\.$/.test(l)));
  });

  test('el texto escrito sube como turno escrito y dos llamadas iguales vuelven en una respuesta', async () => {
    assert.deepEqual(await isla.invocar('voz_escribir', { texto: '¿por qué el cielo es azul?' }), { ok: true, valor: null });
    await hastaQue(() => turnos().length === 2);
    assert.match(turnos()[1].clientContent.turns[0].parts[0].text, /\n\n¿por qué el cielo es azul\?$/);

    const llamada = { name: 'ver_agenda', args: {} };
    live.enviar({ toolCall: { functionCalls: [{ id: 'a', ...llamada }, { id: 'b', ...llamada }] } });
    await hastaQue(() => live.marcos.some((m) => m.toolResponse));
    const [respuesta] = live.marcos.filter((m) => m.toolResponse);
    const r = respuesta.toolResponse.functionResponses;
    assert.deepEqual(r.map((x) => x.id), ['a', 'b']);
    assert.deepEqual(r[0].response, r[1].response);
    const registro = await kuvo.registro();
    assert.equal(registro.split('\n').filter((l) => l.endsWith('herramienta: ver_agenda {}')).length, 2);
  });
});
