// The end of `make bench`: every figure over its target, from the C++ benchmarks' JSON (their
// labels "objetivo: <= 30 ms" or "objetivo: contador >= 50", see bench/objetivo.hpp) and from the
// node benchmarks' figures (bench/cifras.mjs). Benchmarks that could not measure and those without
// a target are listed after them.
//   node bench/fuera_de_objetivo.mjs build/bench/kuvo_bench.json build/bench/cifras.jsonl
import { readFileSync } from 'node:fs';
import { dentro } from './cifras.mjs';

const [rutaJson, rutaCifras] = process.argv.slice(2);
const A_NS = { ns: 1, us: 1e3, 'µs': 1e3, ms: 1e6, s: 1e9 };
const OBJETIVO = /objetivo:\s*(?:([A-Za-z_]\w*)\s*)?(<=|<|≤|>=|>|≥)\s*([\d.]+)\s*(ns|us|µs|ms|s)?/;

const fuera = [];
const sinMedir = [];
const sinObjetivo = [];

const leer = (ruta) => {
  try {
    return readFileSync(ruta, 'utf8');
  } catch {
    sinMedir.push(`${ruta}: no existe (¿falló esa parte de la medida?)`);
    return null;
  }
};

const json = rutaJson && leer(rutaJson);
if (json) {
  const filas = JSON.parse(json).benchmarks ?? [];
  // With repetitions the median stands for the benchmark; otherwise its one run.
  const medianas = new Set(filas.filter((f) => f.aggregate_name === 'median').map((f) => f.run_name));
  for (const f of filas) {
    if (f.run_type === 'aggregate' ? f.aggregate_name !== 'median' : medianas.has(f.run_name)) continue;
    const nombre = f.run_name ?? f.name;
    if (f.error_occurred) {
      sinMedir.push(`${nombre}: ${f.error_message}`);
      continue;
    }
    const m = OBJETIVO.exec(f.label ?? '');
    if (!m) {
      sinObjetivo.push(nombre);
      continue;
    }
    const [, contador, op, numero, unidad] = m;
    const operador = ['<', '<=', '≤'].includes(op) ? '<=' : '>=';
    const limite = Number(numero);
    let valor;
    let texto;
    if (contador) {
      valor = f[contador];
      texto = `${contador} ${Number(valor).toPrecision(4)}`;
    } else {
      const u = unidad ?? f.time_unit;
      valor = (f.real_time * A_NS[f.time_unit]) / A_NS[u];
      texto = `${valor.toPrecision(4)} ${u}`;
    }
    if (!(typeof valor === 'number' && dentro(valor, operador, limite))) fuera.push(`${nombre}: ${texto} (${m[0]})`);
  }
}

const cifras = rutaCifras && leer(rutaCifras);
for (const linea of (cifras ?? '').split('\n').filter(Boolean)) {
  const c = JSON.parse(linea);
  const u = c.unidad ? ` ${c.unidad}` : '';
  if (!dentro(c.valor, c.operador, c.limite)) fuera.push(`${c.nombre}: ${c.valor}${u} (objetivo ${c.operador} ${c.limite}${u})`);
}

console.log('\n== Cifras por encima de su objetivo ==');
console.log(fuera.length ? fuera.map((l) => `  ${l}`).join('\n') : '  ninguna');
if (sinMedir.length) console.log(`\n== Sin medir ==\n${sinMedir.map((l) => `  ${l}`).join('\n')}`);
if (sinObjetivo.length) console.log(`\n== Sin objetivo (${sinObjetivo.length}) ==\n  ${sinObjetivo.join(', ')}`);
