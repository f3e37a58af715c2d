// The steps that open the island's panels in the real program: the island ready with its panels,
// Win+letter shortcuts, and the pointer over the island, through XTest on the program's display.
import { hasta, x11 } from './conductor.mjs';

const SUPER = 0xffeb;

// One key pressed and let go, then a moment for the page.
export const tecla = (keysym) => [['tecla', keysym, 1], ['tecla', keysym, 0], ['pausa', 80]];
export const ESCAPE = [...tecla(0xff1b), ['pausa', 150]];
export const atajo = (letra) => [['tecla', SUPER, 1], ['tecla', letra.codePointAt(0), 1], ['tecla', letra.codePointAt(0), 0], ['tecla', SUPER, 0]];
// A pointer button pressed and let go `veces` times: 1 clicks, 5 is the wheel down.
export const boton = (numero, veces = 1) =>
  Array.from({ length: veces }, () => [['boton', numero, 1], ['pausa', 30], ['boton', numero, 0], ['pausa', 60]]).flat();

// The island once its panels' pages are loaded (`panel`'s among them), and the left edge of the
// island, 1120 px wide and centred on the screen.
export async function islaConPaneles(kuvo, panel) {
  const isla = await kuvo.pagina('isla');
  await hasta(isla, `typeof I === "object" && Number.isFinite(I.visto) && typeof Paneles.paginas.${panel} === "object"`, 20_000);
  await kuvo.atajosListos();
  return { isla, izq: (await isla.evaluar('screen.width') - 1120) / 2 };
}

// The pointer over the middle of the island, then the wheel down: the panels' row opens.
export async function ruedaSobreLaIsla(kuvo, izq) {
  await x11(kuvo, [['mover', izq + 560, 20], ['pausa', 300], ...boton(5)]);
}
