// A loopback live service for end-to-end tests that need the model: the program is started trusting
// only a fresh self-signed certificate for 127.0.0.1, every client frame is recorded, and the test
// answers as the model would, tool calls included.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:https';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { WebSocketServer } from 'ws';
import { arrancar } from './conductor.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

// A self-signed certificate for 127.0.0.1, the only authority the program is told to trust.
export async function certificado(carpeta) {
  const cert = path.join(carpeta, 'cert.pem');
  const clave = path.join(carpeta, 'clave.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', clave, '-out', cert], { stdio: 'ignore' });
  return { cert, clave };
}

// The live service: answers the set-up, records every client frame and lets the test answer.
export async function servidorLive({ cert, clave }) {
  const marcos = [];
  let actual = null;
  const https = createServer({ cert: await readFile(cert), key: await readFile(clave) });
  const wss = new WebSocketServer({ server: https });
  wss.on('connection', (ws) => {
    actual = ws;
    ws.on('message', (datos) => {
      const m = JSON.parse(datos.toString());
      marcos.push(m);
      if (m.setup) ws.send(JSON.stringify({ setupComplete: {} }));
    });
  });
  await new Promise((r) => https.listen(0, '127.0.0.1', r));
  return {
    marcos,
    direccion: `127.0.0.1:${https.address().port}`,
    enviar: (m) => actual.send(JSON.stringify(m)),
    cerrar: () => { wss.close(); https.close(); },
  };
}

// A 16 kHz mono 16-bit PCM WAV of `muestras` samples, each given by `muestra(i)` (silence by default).
export function wav16k(muestras, muestra = () => 0) {
  const datos = muestras * 2;
  const b = Buffer.alloc(44 + datos);
  b.write('RIFF', 0); b.writeUInt32LE(36 + datos, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24); b.writeUInt32LE(32000, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36); b.writeUInt32LE(datos, 40);
  for (let i = 0; i < muestras; i++) b.writeInt16LE(muestra(i), 44 + 2 * i);
  return b;
}

export async function hastaQue(condicion, plazo = 15_000) {
  const fin = Date.now() + plazo;
  while (Date.now() < fin) {
    if (await condicion()) return true;
    await esperar(50);
  }
  throw new Error(`no se cumplió a tiempo: ${condicion}`);
}

// The program with a model behind it (`casa`, `antes` and `escritorio` as in arrancar).
// `herramienta(nombre, args)` opens a session with a typed turn when none is open, sends one tool call
// as the model would and resolves with the response the program sent back for it.
export async function arrancarConModelo({ entorno = {}, casa = null, antes = '', escritorio } = {}) {
  const carpeta = await mkdtemp(path.join(tmpdir(), 'kuvo-e2e-live-'));
  const c = await certificado(carpeta);
  const live = await servidorLive(c);
  let kuvo;
  try {
    kuvo = await arrancar({
      entorno: { KUVO_GEMINI_KEY: 'AIza-e2e', KUVO_GEMINI_LIVE: live.direccion, KUVO_GEMINI_LIVE_CA: c.cert, ...entorno },
      casa,
      antes,
      escritorio,
    });
  } catch (e) {
    // Nothing of this run stays behind when the program does not start.
    live.cerrar();
    await rm(carpeta, { recursive: true, force: true });
    throw e;
  }
  let siguiente = 0;
  const herramienta = async (name, args = {}, plazo = 15_000) => {
    if (!live.marcos.some((m) => m.setup)) {
      const isla = await kuvo.pagina('isla');
      await isla.invocar('voz_escribir', { texto: 'hola' });
      await hastaQue(() => live.marcos.some((m) => m.clientContent?.turnComplete));
    }
    const id = `h${++siguiente}`;
    live.enviar({ toolCall: { functionCalls: [{ id, name, args }] } });
    let hallada;
    await hastaQue(() => {
      for (const m of live.marcos) {
        const r = m.toolResponse?.functionResponses?.find((x) => x.id === id);
        if (r) { hallada = r.response; return true; }
      }
      return false;
    }, plazo);
    return hallada;
  };
  return {
    kuvo,
    live,
    carpeta,
    certificado: c,
    herramienta,
    cerrar: async () => {
      await kuvo.cerrar();
      live.cerrar();
      await rm(carpeta, { recursive: true, force: true });
    },
  };
}
