// Late work and restarts in the real program: a voice note deleted while its transcription is slow
// leaves the next note alone (the model's REST service on loopback, holding the first answer), and a
// reminder that went out is recorded at once, so a program killed right then does not say it again
// when it starts on the same data (the live service on loopback).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { arrancar } from './conductor.mjs';
import { arrancarConModelo, hastaQue, wav16k } from './live.mjs';
import { servidorQueGraba } from './red.mjs';

const respuesta = (texto) => JSON.stringify({ candidates: [{ content: { parts: [{ text: texto }] } }] });

// Reads the database from outside as another program would (a backup, the sqlite shell): opens it
// read-write, reads, closes.
const LEER_AGENDA = `
import json, sqlite3, sys
c = sqlite3.connect(sys.argv[1], timeout=10)
print(json.dumps(c.execute('SELECT titulo, avisada FROM agenda ORDER BY id').fetchall()))
c.close()
`;
function agendaDesdeFuera(casa) {
  const r = spawnSync('/usr/bin/python3', ['-c', LEER_AGENDA, path.join(casa, 'kuvo.db')], { timeout: 20_000 });
  assert.equal(r.status, 0, String(r.stderr));
  return JSON.parse(String(r.stdout));
}

// A local time a few seconds ahead, as the model writes it for the reminder tool.
function dentroDe(segundos) {
  const t = new Date(Date.now() + segundos * 1000);
  const d = (n) => String(n).padStart(2, '0');
  return `${t.getFullYear()}-${d(t.getMonth() + 1)}-${d(t.getDate())}T${d(t.getHours())}:${d(t.getMinutes())}:${d(t.getSeconds())}`;
}

const aviso = (m) => JSON.stringify(m).includes('Es la hora de avisarle');

describe('trabajo tardío y reinicios en el programa', () => {
  let carpeta;

  before(async () => {
    carpeta = await mkdtemp(path.join(tmpdir(), 'kuvo-e2e-tardio-'));
  });
  after(async () => {
    if (carpeta) await rm(carpeta, { recursive: true, force: true });
  });

  test('una transcripción tardía de una nota borrada no escribe en la nota siguiente', { timeout: 120_000 }, async () => {
    // The first transcription is held until the test lets it go; every other answers at once.
    let soltar;
    const soltada = new Promise((r) => { soltar = r; });
    let transcripciones = 0;
    const red = await servidorQueGraba((pet, res, cuerpo) => {
      res.setHeader('Content-Type', 'application/json');
      if (cuerpo.includes('Transcribes notas de voz')) {
        if (++transcripciones === 1) soltada.then(() => res.end(respuesta('TEXTO VIEJO')));
        else res.end(respuesta('TEXTO NUEVO'));
      } else {
        res.end(respuesta(JSON.stringify({ titulo: 'Nota nueva', resumen: '' })));
      }
    });
    const wav = path.join(carpeta, 'voz.wav');
    await writeFile(wav, wav16k(32_000, (i) => ((i >> 3) & 1 ? 3000 : -3000)));
    const k = await arrancar({ entorno: { KUVO_GEMINI_KEY: 'AIza-e2e', KUVO_PRUEBA_GEMINI: red.base } });
    try {
      const isla = await k.pagina('isla');
      const vieja = await isla.invocar('notas_prueba', { ruta: wav });
      assert.ok(vieja.ok, vieja.error);
      await hastaQue(() => transcripciones === 1);
      // Deleted while its text is on the way; the user records the next note.
      assert.deepEqual(await isla.invocar('notas_borrar', { id: vieja.valor }), { ok: true, valor: null });
      const nueva = await isla.invocar('notas_prueba', { ruta: wav });
      assert.ok(nueva.ok, nueva.error);
      await hastaQue(async () => (await isla.invocar('notas_leer', { id: nueva.valor })).valor?.estado === 'lista');

      const { llegada } = await isla.suscribir('notas-cambio', 30_000);
      soltar();
      await llegada;
      const nota = (await isla.invocar('notas_leer', { id: nueva.valor })).valor;
      assert.equal(nota.texto, 'TEXTO NUEVO');
      assert.equal(nota.estado, 'lista');
      assert.equal(nota.titulo, 'Nota nueva');
      assert.notEqual(nueva.valor, vieja.valor);
      assert.deepEqual(await isla.invocar('notas_leer', { id: vieja.valor }), { ok: true, valor: null });
    } finally {
      soltar();
      await k.cerrar();
      red.servidor.close();
    }
  });

  test('un aviso que salió queda dado al salir y un reinicio no lo repite', { timeout: 240_000 }, async () => {
    const casa = path.join(carpeta, 'casa');
    let m = await arrancarConModelo({ casa });
    try {
      const puesto = await m.herramienta('poner_recordatorio', { texto: 'regar las plantas', cuando: dentroDe(3) });
      assert.equal(puesto.ok, true, JSON.stringify(puesto));
      // The typed turn that opened the session is answered, so the voice is free.
      m.live.enviar({ serverContent: { turnComplete: true } });
      // Someone looks at the database meanwhile.
      assert.deepEqual(agendaDesdeFuera(casa), [['regar las plantas', 0]]);
      await hastaQue(() => m.live.marcos.some(aviso), 90_000);
      // Recorded by the time the turn reached the service, and visible to anyone reading the file.
      assert.deepEqual(agendaDesdeFuera(casa), [['regar las plantas', 1]]);
      // The program dies right there.
      process.kill(m.kuvo.pid, 'SIGKILL');
    } finally {
      await m.cerrar();
    }

    m = await arrancarConModelo({ casa });
    try {
      const puesto = await m.herramienta('poner_recordatorio', { texto: 'sacar la basura', cuando: dentroDe(3) });
      assert.equal(puesto.ok, true, JSON.stringify(puesto));
      m.live.enviar({ serverContent: { turnComplete: true } });
      await hastaQue(() => m.live.marcos.some(aviso), 90_000);
      const dicho = JSON.stringify(m.live.marcos.find(aviso));
      assert.match(dicho, /sacar la basura/);
      assert.doesNotMatch(dicho, /regar las plantas/);
      assert.deepEqual(agendaDesdeFuera(casa), [['regar las plantas', 1], ['sacar la basura', 1]]);
    } finally {
      await m.cerrar();
    }
  });
});
