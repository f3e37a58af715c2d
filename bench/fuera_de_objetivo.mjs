// The end of `make bench`: every figure over its target, from the C++ benchmarks' JSON (their
// labels "objetivo: <= 30 ms" or "objetivo: contador >= 50", see bench/objetivo.hpp) and from the
// node benchmarks' figures (bench/cifras.mjs). Benchmarks that could not measure, targets this list
// cannot read and benchmarks without a target are listed after them; reference runs are not.
//   node bench/fuera_de_objetivo.mjs build/bench/kuvo_bench.json build/bench/cifras.jsonl
import { readFileSync } from 'node:fs';
import { dentro } from './cifras.mjs';

const [rutaJson, rutaCifras] = process.argv.slice(2);
const A_NS = { ns: 1, us: 1e3, 'µs': 1e3, ms: 1e6, s: 1e9 };
// One clause of a label's target: "<= 30 ms" (the time per iteration) or "contador <= 50 [unidad]"
// (a counter, compared as it is; cpu_time and real_time in the unit named). Clauses are separated
// by ";" or ", "; "1,5" is one and a half.
const CLAUSULA = /^(?:([\p{L}_][\p{L}\w]*)\s*)?(<=|<|≤|>=|>|≥)\s*(\d+(?:[.,]\d+)?)\s*(\S+)?/u;

function clausulas(etiqueta) {
  const i = etiqueta.indexOf('objetivo:');
  if (i < 0) return null;
  return etiqueta.slice(i + 'objetivo:'.length).split(/;|,\s/).map((c) => c.trim()).filter(Boolean);
}

// The counter a clause names: the same word, or the word with its unit after "_" ("pico" is
// "pico_MiB"), accents aside ("razón" is "razon").
const llano = (t) => t.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
function contadorDe(fila, palabra) {
  const buscada = llano(palabra);
  const claves = Object.keys(fila).filter((k) => typeof fila[k] === 'number');
  return claves.find((k) => llano(k) === buscada) ?? claves.find((k) => llano(k).startsWith(`${buscada}_`));
}

const fuera = [];
const sinMedir = [];
const sinObjetivo = [];
const sinComprobar = [];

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
    const lista = clausulas(f.label ?? '');
    // A reference run ("referencia de BM_X") is measured only to judge another figure.
    if (!lista && (f.label ?? '').startsWith('referencia')) continue;
    if (!lista) {
      sinObjetivo.push(nombre);
      continue;
    }
    for (const clausula of lista) {
      const m = CLAUSULA.exec(clausula);
      const [, contador, op, numero, unidad] = m ?? [];
      const limite = Number(numero?.replace(',', '.'));
      const operador = ['<', '<=', '≤'].includes(op) ? '<=' : '>=';
      let valor;
      let texto;
      const clave = m && contador && contadorDe(f, contador);
      if (clave) {
        // The times per iteration are in the run's unit; a clause may name another.
        const tiempo = ['real_time', 'cpu_time'].includes(clave) && unidad in A_NS;
        valor = tiempo ? (f[clave] * A_NS[f.time_unit]) / A_NS[unidad] : f[clave];
        texto = `${clave} ${valor.toPrecision(4)}${tiempo ? ` ${unidad}` : ''}`;
      } else if (m && !contador && (unidad === undefined || unidad in A_NS)) {
        const u = unidad ?? f.time_unit;
        valor = (f.real_time * A_NS[f.time_unit]) / A_NS[u];
        texto = `${valor.toPrecision(4)} ${u}`;
      } else {
        sinComprobar.push(`${nombre}: «${clausula}»`);
        continue;
      }
      if (!dentro(valor, operador, limite)) fuera.push(`${nombre}: ${texto} (objetivo: ${clausula})`);
    }
  }
}

const cifras = rutaCifras && leer(rutaCifras);
for (const linea of (cifras ?? '').split('\n').filter(Boolean)) {
  const c = JSON.parse(linea);
  const u = c.unidad ? ` ${c.unidad}` : '';
  if (!dentro(c.valor, c.operador, c.limite)) fuera.push(`${c.nombre}: ${Number(c.valor).toPrecision(4)}${u} (objetivo ${c.operador} ${c.limite}${u})`);
}

console.log('\n== Cifras por encima de su objetivo ==');
console.log(fuera.length ? fuera.map((l) => `  ${l}`).join('\n') : '  ninguna');
if (sinMedir.length) console.log(`\n== Sin medir ==\n${sinMedir.map((l) => `  ${l}`).join('\n')}`);
if (sinComprobar.length) {
  console.log(`\n== Objetivos que esta lista no sabe comprobar ==\n${sinComprobar.map((l) => `  ${l}`).join('\n')}`);
}
if (sinObjetivo.length) console.log(`\n== Sin objetivo (${sinObjetivo.length}) ==\n  ${sinObjetivo.join(', ')}`);
