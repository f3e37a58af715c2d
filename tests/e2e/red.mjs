// A loopback HTTP stand-in for the web services the program calls, recording every request that
// reaches it: { metodo, url, cabeceras, cuerpo }.
import { createServer } from 'node:http';

// `responder(pet, res, cuerpo)` answers each request once its body has arrived.
export function servidorQueGraba(responder) {
  const recibido = [];
  const servidor = createServer((pet, res) => {
    let cuerpo = '';
    pet.on('data', (d) => { cuerpo += d; });
    pet.on('end', () => {
      recibido.push({ metodo: pet.method, url: pet.url, cabeceras: pet.headers, cuerpo });
      responder(pet, res, cuerpo);
    });
  });
  return new Promise((r) => servidor.listen(0, '127.0.0.1', () => r({ servidor, recibido, base: `http://127.0.0.1:${servidor.address().port}` })));
}
