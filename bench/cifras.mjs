// A figure of a node benchmark with its target: printed beside it, and kept (one JSON line in the
// file KUVO_CIFRAS names) for the list of figures over their target that ends `make bench`.
import { appendFileSync } from 'node:fs';

const dentro = (valor, operador, limite) => (operador === '<=' ? valor <= limite : valor >= limite);

// operador: '<=' (the figure may not pass the limit) or '>=' (it may not fall under it). A figure
// that is not a number is over its target.
export function cifra(nombre, valor, operador, limite, unidad = '') {
  const u = unidad ? ` ${unidad}` : '';
  const bien = dentro(valor, operador, limite);
  const texto = Number.isFinite(valor) ? (Math.abs(valor) >= 100 ? valor.toFixed(0) : valor.toFixed(1)) : String(valor);
  console.log(`${nombre}: ${texto}${u} (objetivo ${operador} ${limite}${u})${bien ? '' : '  <- fuera de objetivo'}`);
  if (process.env.KUVO_CIFRAS) {
    appendFileSync(process.env.KUVO_CIFRAS, `${JSON.stringify({ nombre, valor, operador, limite, unidad })}\n`);
  }
  return bien;
}

export { dentro };
