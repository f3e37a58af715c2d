// The voice of the real program against a loopback live server: a WAV file goes up as a spoken turn
// and the model's transcript lands in the log as one line; typed text goes up as a typed turn; two
// identical tool calls come back in one tool response.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { arrancarConModelo, hastaQue, wav16k } from './live.mjs';

// A 440 Hz tone.
const wavDeTono = (muestras) => wav16k(muestras, (i) => Math.round(3000 * Math.sin((i * 2 * Math.PI * 440) / 16000)));

describe('la voz del programa', () => {
  let programa;
  let carpeta;
  let live;
  let kuvo;
  let isla;

  before(async () => {
    programa = await arrancarConModelo();
    ({ carpeta, live, kuvo } = programa);
    isla = await kuvo.pagina('isla');
  });

  after(async () => {
    await programa?.cerrar();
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
