// The file, document and mail tools in the real program, called as the model calls them through the
// loopback live service: a document created on the private desktop's Desktop and found, text
// written into a GTK window, a Gmail draft that test mode only names, and a deletion that asks
// first, goes to the real trash, and never reaches outside the user's folders.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { access, mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { arrancarConModelo, hastaQue } from './live.mjs';

const NOTA_HECHO = 'Ya está hecho. Confírmaselo en voz alta con UNA frase corta y natural, con tu tono («Listo, abierto»). No repitas lo que ya dijiste en este turno.';
const SOLO_CARPETAS = 'solo borro archivos de su Escritorio, Documentos, Descargas o Imágenes';
const existe = (p) => access(p).then(() => true, () => false);

// A text editor of the test's own: the desktop's default program for text files, which only notes
// what it was asked to open.
async function editorDePrueba(carpeta) {
  await mkdir(path.join(carpeta, 'datos/applications'), { recursive: true });
  await mkdir(path.join(carpeta, 'config'), { recursive: true });
  await writeFile(path.join(carpeta, 'abrir'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${carpeta}/abiertos'\n`, { mode: 0o755 });
  await writeFile(path.join(carpeta, 'datos/applications/kuvo-prueba-texto.desktop'),
    `[Desktop Entry]\nType=Application\nName=Editor de prueba\nExec=${carpeta}/abrir %f\nMimeType=text/plain;\nNoDisplay=true\n`);
  await writeFile(path.join(carpeta, 'config/mimeapps.list'), '[Default Applications]\ntext/plain=kuvo-prueba-texto.desktop\n');
  return {
    XDG_DATA_DIRS: `${carpeta}/datos:${process.env.XDG_DATA_DIRS ?? '/usr/local/share:/usr/share'}`,
    XDG_CONFIG_DIRS: `${carpeta}/config:${process.env.XDG_CONFIG_DIRS ?? '/etc/xdg'}`,
  };
}

// A GTK window with a text view that prints its whole text after every change, and "listo" once the
// window manager has given it the focus: only then is it the window in front.
const GUION_EDITOR = `
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import GLib, Gtk
w = Gtk.Window(title=sys.argv[1])
w.set_default_size(400, 300)
v = Gtk.TextView()
b = v.get_buffer()
b.set_text('lo de antes')
b.connect('changed', lambda b: (print(repr(b.get_text(b.get_start_iter(), b.get_end_iter(), True)), flush=True)))
w.add(v)
w.connect('destroy', Gtk.main_quit)
# Ready once the text has the keyboard focus and the window manager names this window as the active
# one (the window manager sets the focus before it writes that name, and the program reads the name).
def listo():
    activa = w.get_screen().get_active_window()
    if w.is_active() and v.has_focus() and activa is not None and activa == w.get_window():
        print('listo', flush=True)
        return False
    return True
w.show_all()
v.grab_focus()
w.present()
GLib.timeout_add(50, listo)
Gtk.main()
`;

describe('las herramientas de archivos, documentos y correo en el programa', () => {
  let m;
  let casa;
  let propio;
  let editor;
  let fuera;

  before(async () => {
    editor = await mkdtemp(path.join(tmpdir(), 'kuvo-e2e-editor-'));
    m = await arrancarConModelo({ entorno: await editorDePrueba(editor) });
    await m.kuvo.pagina('isla');
    const env = await readFile(`/proc/${m.kuvo.pid}/environ`, 'utf8');
    propio = Object.fromEntries(env.split('\0').filter(Boolean).map((p) => p.split(/=(.*)/s).slice(0, 2)));
    casa = propio.HOME;
    // Without a user-dirs file the desktop's only known folder is ~/Desktop.
    await mkdir(path.join(casa, 'Desktop'), { recursive: true });
    fuera = path.join(editor, 'fuera.txt');
    await writeFile(fuera, 'no se toca');
  });

  after(async () => {
    await m?.cerrar();
    if (editor) await rm(editor, { recursive: true, force: true });
  });

  test('crear_documento lo deja en el Escritorio con CR LF y lo abre; buscar_archivos lo encuentra', async () => {
    const r = await m.herramienta('crear_documento', { nombre: 'lista compra', texto: 'leche\nhuevos' });
    assert.deepEqual(r, { ok: true, resultado: 'Creé «lista compra.txt» en el Escritorio y lo abrí', nota: NOTA_HECHO });
    const doc = path.join(casa, 'Desktop', 'lista compra.txt');
    assert.equal(await readFile(doc, 'utf8'), 'leche\r\nhuevos');
    await hastaQue(() => existe(path.join(editor, 'abiertos')));
    assert.equal(await readFile(path.join(editor, 'abiertos'), 'utf8'), `${doc}\n`);

    const b = await m.herramienta('buscar_archivos', { nombre: 'lista compra' }, 60_000);
    assert.equal(b.ok, true);
    assert.ok(b.resultado.startsWith('Encontré: «lista compra.txt» en el Escritorio, cambiado hoy (se llama así; ruta: '), b.resultado);
    const nada = await m.herramienta('buscar_archivos', { nombre: 'zzqx inexistente' }, 60_000);
    assert.equal(nada.resultado, 'No hay nada que se llame ni se parezca a «zzqx inexistente» en sus discos.');

    // abrir_archivo by its name: the same document, to the default program again.
    const a = await m.herramienta('abrir_archivo', { nombre: '«lista compra»' }, 60_000);
    assert.deepEqual(a, { ok: true, resultado: 'Abrí «lista compra.txt» en el Escritorio, cambiado hoy', nota: NOTA_HECHO });
    await hastaQue(async () => (await readFile(path.join(editor, 'abiertos'), 'utf8')).split('\n').length === 3);
    const no = await m.herramienta('abrir_archivo', { nombre: 'zzqx inexistente' }, 60_000);
    assert.equal(no.ok, false);
    assert.equal(no.error, 'no encontré nada que se llame ni se parezca a «zzqx inexistente» en sus discos');
  });

  test('redactar_correo en modo de prueba solo escribe la dirección', async () => {
    const isla = await m.kuvo.pagina('isla');
    const aviso = await isla.suscribir('isla-popup');
    const r = await m.herramienta('redactar_correo', { para: 'Ana <ana@x.com>', asunto: 'Cena', cuerpo: 'a las 9' });
    const popup = await aviso.llegada;
    assert.deepEqual([popup.titulo, popup.detalle, popup.ms], ['Borrador en Gmail', 'Ana <ana@x.com>', 3500]);
    assert.equal(r.ok, true);
    assert.equal(r.resultado, 'Abrí en Gmail un correo para Ana <ana@x.com> con el asunto «Cena», listo para revisar y enviar (no se envió)');
    await hastaQue(() => m.kuvo.salida.includes('correo: se abriría '));
    assert.match(m.kuvo.salida, /^correo: se abriría https:\/\/mail\.google\.com\/mail\/\?view=cm&fs=1&to=ana%40x\.com&su=Cena&body=a%20las%209$/m);
    const mal = await m.herramienta('redactar_correo', { para: 'ana' });
    assert.deepEqual(Object.keys(mal), ['ok', 'nota']);
    assert.ok(mal.nota.startsWith('No se abrió nada: «ana» no es una dirección de correo.'), mal.nota);
  });

  test('borrar_archivo pregunta, manda a la papelera de verdad y no sale de las carpetas del usuario', async () => {
    const isla = await m.kuvo.pagina('isla');
    let turnos = m.live.marcos.filter((x) => x.clientContent?.turnComplete).length;
    // The user's yes is a turn of its own; the calls that follow belong to it.
    const decirSi = async (texto) => {
      // The model asks aloud and ends its turn, as it does after such a tool answer; then the
      // user's yes comes as a turn of its own.
      const habla = Buffer.alloc(4800).toString('base64');
      m.live.enviar({ serverContent: { modelTurn: { parts: [{ inlineData: { mimeType: 'audio/pcm;rate=24000', data: habla } }] } } });
      m.live.enviar({ serverContent: { turnComplete: true } });
      assert.deepEqual(await isla.invocar('voz_escribir', { texto }), { ok: true, valor: null });
      turnos += 1;
      await hastaQue(() => m.live.marcos.filter((x) => x.clientContent?.turnComplete).length >= turnos);
    };

    const doc = path.join(casa, 'Desktop', 'borrame.txt');
    await writeFile(doc, 'x');
    const primera = await m.herramienta('borrar_archivo', { que: doc });
    assert.equal(primera.ok, false);
    assert.ok(primera.nota.startsWith('Aún no se borró nada. Pregúntale en una frase si quiere mandar «borrame.txt» en el Escritorio a la papelera'), primera.nota);
    assert.ok(await existe(doc));
    await decirSi('sí, bórralo');
    const r = await m.herramienta('borrar_archivo', { que: doc, confirmado: true });
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.equal(r.resultado, 'Mandé «borrame.txt» en el Escritorio a la papelera (se puede recuperar desde ahí)');
    assert.equal(await existe(doc), false);
    const papelera = await readdir(path.join(propio.XDG_DATA_HOME, 'Trash', 'files'));
    assert.ok(papelera.includes('borrame.txt'), papelera.join(', '));

    // A file elsewhere can be offered and confirmed, and is then refused.
    const afuera = await m.herramienta('borrar_archivo', { que: fuera });
    assert.equal(afuera.ok, false);
    assert.ok(afuera.nota.startsWith('Aún no se borró nada.'), afuera.nota);
    await decirSi('sí, ese también');
    const otra = await m.herramienta('borrar_archivo', { que: fuera, confirmado: true });
    assert.equal(otra.ok, false);
    assert.equal(otra.error, SOLO_CARPETAS);
    assert.equal(await readFile(fuera, 'utf8'), 'no se toca');
  });

  test('escribir_en_documento reemplaza el texto de la ventana de delante', async () => {
    const env = { PATH: process.env.PATH };
    for (const k of ['DISPLAY', 'XAUTHORITY', 'HOME', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS']) if (propio[k]) env[k] = propio[k];
    const hijo = spawn('/usr/bin/python3', ['-c', GUION_EDITOR, 'notas de prueba'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    const lineas = [];
    createInterface({ input: hijo.stdout }).on('line', (l) => lineas.push(l));
    try {
      await hastaQue(() => lineas.includes('listo'), 60_000);
      const r = await m.herramienta('escribir_en_documento', { texto: 'hola\nmundo', donde: 'Reemplazar' });
      assert.deepEqual(r, { ok: true, resultado: 'Escrito en lugar de lo que había en «notas de prueba»', nota: NOTA_HECHO });
      await hastaQue(() => lineas.some((l) => l.includes('hola') && l.includes('mundo')));
      const final = lineas.at(-1);
      assert.ok(!final.includes('lo de antes'), final);
      assert.match(final, /^'hola(\\r)?\\nmundo'$/);
    } finally {
      hijo.kill();
    }
  });
});
