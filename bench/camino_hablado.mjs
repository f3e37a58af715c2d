// The spoken road measured whole, on the real program in its private desktop with the loopback live
// service: Win+Alt held through XTest while the microphone's tone changes at the press (what of it
// went up, and whether anything from before the press did), then the model's first audio chunk to
// its first sample leaving the sound server, heard on the null sink's monitor. Run by `make bench`;
// the program's own share of the road is in bench/voz_bench.cpp and bench/audio_bench.cpp.
//   KUVO_CAMINO_VUELTAS  presses to measure (5)
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { performance } from 'node:perf_hooks';
import { arrancarConModelo, hastaQue } from '../tests/e2e/live.mjs';
import { mantenerConTono, msDe, muestrasDelTurno, tonoCada10ms } from '../tests/e2e/microfono.mjs';
import { cifra } from './cifras.mjs';

const VUELTAS = Number(process.env.KUVO_CAMINO_VUELTAS ?? 5);
const SOSTENIDO_MS = 1000;
const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// 40 ms of the model's speech at 24 kHz: a 1 kHz tone.
function trozoDeVoz() {
  const b = Buffer.alloc(960 * 2);
  for (let i = 0; i < 960; i++) b.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * 1000 * i) / 24000)), 2 * i);
  return b.toString('base64');
}

// What the program's null sink plays, read from its monitor in 5 ms pieces: the instant (node's
// clock) its first loud sample after `atender()` left the server.
async function escucharMonitor(pid) {
  const entorno = { PATH: process.env.PATH };
  for (const par of (await readFile(`/proc/${pid}/environ`, 'utf8')).split('\0')) {
    const [k, ...v] = par.split('=');
    if (['PULSE_SERVER', 'PULSE_COOKIE', 'XDG_RUNTIME_DIR', 'HOME'].includes(k)) entorno[k] = v.join('=');
  }
  const parec = spawn('parec', ['--raw', '--latency-msec=5', '--format=s16le', '--rate=48000', '--channels=1',
    '-d', 'kuvo_nulo.monitor'], { env: entorno, stdio: ['ignore', 'pipe', 'inherit'] });
  let atento = null;
  parec.stdout.on('data', (b) => {
    const llegada = performance.now();
    if (!atento) return;
    for (let i = 0; i + 1 < b.length; i += 2) {
      if (Math.abs(b.readInt16LE(i)) < 2000) continue;
      // The piece ends now; its earlier samples left that much before.
      atento.resolver(llegada - ((b.length - i) / 2 / 48000) * 1000);
      atento = null;
      return;
    }
  });
  return {
    atender() {
      let resolver;
      const oido = new Promise((r) => { resolver = r; });
      atento = { resolver };
      return oido;
    },
    cerrar: () => parec.kill(),
  };
}

const programa = await arrancarConModelo();
const { kuvo, live } = programa;
let monitor;
try {
  await kuvo.pagina('isla');
  monitor = await escucharMonitor(kuvo.pid);
  await esperar(500);
  const turnos = () => live.marcos.filter((m) => m.clientContent?.turns?.[0]?.parts?.[1]?.inlineData);
  const antes = [];
  const primeros = [];
  const desvios = [];
  const salidas = [];
  for (let vuelta = 0; vuelta < VUELTAS; vuelta++) {
    await mantenerConTono(kuvo, SOSTENIDO_MS);
    await hastaQue(() => turnos().length === vuelta + 1, 30_000);
    const muestras = muestrasDelTurno(turnos()[vuelta]);
    const tonos = tonoCada10ms(muestras);
    antes.push(msDe(tonos, 440));
    primeros.push(msDe(tonos, 1000));
    desvios.push(Math.abs(muestras.length / 16 - SOSTENIDO_MS));

    // The answer: its first chunk (the speaker opens for the first one), then the turn's end.
    const oido = monitor.atender();
    const enviado = performance.now();
    live.enviar({ serverContent: { modelTurn: { parts: [{ inlineData: { mimeType: 'audio/pcm;rate=24000', data: trozoDeVoz() } }] } } });
    const salio = await Promise.race([oido, esperar(5000).then(() => NaN)]);
    salidas.push(salio - enviado);
    live.enviar({ serverContent: { turnComplete: true } });
    // Played out, and a silence longer than any buffer before the next press.
    await esperar(800);
  }
  console.log(`${VUELTAS} pulsaciones de ${SOSTENIDO_MS} ms con el tono cambiando en la pulsación`);
  console.log(`  antes de la pulsación (ms): ${antes.join(' ')}; primeros 100 ms (ms): ${primeros.join(' ')}; desvío (ms): ${desvios.join(' ')}`);
  console.log(`  primer trozo → servidor (ms): ${salidas.map((x) => x.toFixed(1)).join(' ')}`);
  // The test microphone posts every 10 ms: the server may date its first samples that much late.
  cifra('camino hablado: audio de antes de la pulsación enviado (peor)', Math.max(...antes), '<=', 10, 'ms');
  cifra('camino hablado: de los primeros 100 ms tras la pulsación llegan (peor)', Math.min(...primeros), '>=', 80, 'ms');
  cifra('camino hablado: 1 s sostenido, desvío de lo enviado (peor)', Math.max(...desvios), '<=', 50, 'ms');
  cifra('camino hablado: primer trozo de respuesta → primera muestra en el servidor, altavoz nuevo', salidas[0], '<=', 60, 'ms');
  cifra('camino hablado: primer trozo de respuesta → primera muestra en el servidor, altavoz abierto (mediana)',
    mediana(salidas.slice(1)), '<=', 60, 'ms');
} finally {
  monitor?.cerrar();
  await programa.cerrar();
}
