// The program at rest, as a user runs it (no test mode): proportional memory (PSS) of the native
// process and of all of Kuvo's processes, and processor use over a quiet minute. Started by
// `make bench` through the end-to-end driver; no page is attached, so the inspector costs nothing.
//   KUVO_REPOSO_SEGUNDOS  length of the quiet period (60)
import { arrancar, medir, procesos } from '../tests/e2e/conductor.mjs';

const SEGUNDOS = Number(process.env.KUVO_REPOSO_SEGUNDOS ?? 60);
const ASENTAR_MS = 10_000;
const TICKS = 100;  // clock ticks per second on Linux

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

async function fotografia(pid) {
  const lista = await procesos(pid);
  const filas = [];
  for (const p of lista) filas.push({ ...p, ...(await medir(p.pid)) });
  return filas;
}

const kuvo = await arrancar({ entorno: { KUVO_PRUEBA: null } });
try {
  // The island's page listed by the inspector means the windows are up.
  for (let i = 0; i < 300; i++) {
    const html = await fetch(`http://127.0.0.1:${kuvo.puerto}/`).then((r) => r.text()).catch(() => '');
    if (html.includes('kuvo://app/isla.html')) break;
    await esperar(100);
  }
  await esperar(ASENTAR_MS);
  const antes = await fotografia(kuvo.pid);
  const t0 = process.hrtime.bigint();
  await esperar(SEGUNDOS * 1000);
  const despues = await fotografia(kuvo.pid);
  const segundos = Number(process.hrtime.bigint() - t0) / 1e9;

  let pss = 0;
  let cpu = 0;
  console.log(`reposo de ${segundos.toFixed(1)} s tras ${ASENTAR_MS / 1000} s de asiento`);
  for (const d of despues) {
    const a = antes.find((x) => x.pid === d.pid);
    const uso = a ? ((d.cpu - a.cpu) / TICKS / segundos) * 100 : NaN;
    pss += d.pss;
    if (!Number.isNaN(uso)) cpu += uso;
    console.log(`  ${d.nombre.padEnd(22)} pid ${String(d.pid).padEnd(8)} PSS ${(d.pss / 1024).toFixed(1).padStart(7)} MB  CPU ${uso.toFixed(2)} %`);
  }
  console.log(`  ${'total'.padEnd(35)} PSS ${(pss / 1024).toFixed(1).padStart(7)} MB  CPU ${cpu.toFixed(2)} %`);
} finally {
  await kuvo.cerrar();
}
