import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPagina, llamadas, emitir, FIXTURAS, RAIZ_UI } from './arnes.mjs';

let page, errores, cerrar;
before(async () => {
  ({ page, errores, cerrar } = await abrirPagina('comun.html', {
    raiz: [FIXTURAS, RAIZ_UI],
    respuestas: { suma: (a) => a.x + a.y, falla: { error: 'No se pudo hacer.' } },
  }));
});
after(async () => {
  assert.deepEqual(errores, []);
  await cerrar();
});

test('h arma elementos con atributos, texto, marcado, oyentes e hijos', async () => {
  const casos = await page.evaluate(() => {
    const boton = h('button', { disabled: false, hidden: true, title: 'Cerrar' });
    const parrafo = h('p', {}, 'uno', ['dos', null, 0], false);
    const clics = [];
    const conOyentes = h('div', { onclick: () => clics.push('click'), onmiEvento: (e) => clics.push(e.type) });
    conOyentes.click();
    conOyentes.dispatchEvent(new Event('miEvento'));
    conOyentes.dispatchEvent(new Event('mievento'));
    return {
      boton: boton.outerHTML,
      parrafo: parrafo.outerHTML,
      nodosParrafo: parrafo.childNodes.length,
      textoPrimero: h('p', { text: 'primero' }, ' y después', h('b', { text: 'fin' })).outerHTML,
      marcadoPrimero: h('div', { html: '<i>x</i>' }, h('b')).outerHTML,
      sinAtributos: [h('span', null, true, '', 7).outerHTML, h('br').outerHTML],
      atributos: h('input', { class: 'a b', 'data-n': 5, 'aria-label': 'Nombre', value: 'v', required: true, id: undefined }).outerHTML,
      arrays: h('ul', {}, [h('li'), h('li')], h('li')).children.length,
      clics,
    };
  });
  assert.deepEqual(casos, {
    boton: '<button hidden="" title="Cerrar"></button>',
    parrafo: '<p>unodos0</p>',
    nodosParrafo: 3,
    textoPrimero: '<p>primero y después<b>fin</b></p>',
    marcadoPrimero: '<div><i>x</i><b></b></div>',
    sinAtributos: ['<span>true7</span>', '<br>'],
    atributos: '<input class="a b" data-n="5" aria-label="Nombre" value="v" required="">',
    arrays: 3,
    clics: ['click', 'miEvento'],
  });
});

test('h nunca convierte texto de fuera en marcado salvo por la clave html', async () => {
  const fuera = '"><img src=x onerror="window.__atacado=1"><b>negrita</b>';
  const r = await page.evaluate((t) => {
    const el = h('div', { title: t, 'data-x': t, text: t }, t, [t]);
    document.body.append(el);
    const res = { elementos: el.querySelectorAll('*').length, titulo: el.title, datos: el.dataset.x, texto: el.textContent };
    el.remove();
    return res;
  }, fuera);
  assert.deepEqual(r, { elementos: 0, titulo: fuera, datos: fuera, texto: fuera.repeat(3) });
  // An image that failed to load would have run its handler by now if it had been created.
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => window.__atacado), undefined);
});

test('$ y $$ buscan en el documento o bajo un elemento; $$ da un array fijo', async () => {
  const r = await page.evaluate(() => {
    const lista = $('#lista');
    const todos = $$('div', lista);
    lista.append(h('div', { text: '7' }));
    return {
      primero: $('#lista div').textContent,
      ninguno: $('#no-existe'),
      bajo: $('div', lista).textContent,
      fueraDeLaRaiz: $('#campo', lista),
      esArray: Array.isArray(todos),
      cuantos: todos.length,
      ahora: $$('div', lista).length,
      vacio: $$('.nada'),
    };
  });
  assert.deepEqual(r, { primero: '1', ninguno: null, bajo: '1', fueraDeLaRaiz: null, esArray: true, cuantos: 6, ahora: 7, vacio: [] });
  await page.evaluate(() => $('#lista').lastElementChild.remove());
});

test('invoke y listen son los del puente, sin nada añadido', async () => {
  const r = await page.evaluate(async () => {
    const recibidos = [];
    const dejar = await listen('aviso-prueba', (e) => recibidos.push(e));
    window.__pruebas__.emitir('aviso-prueba', { n: 1 });
    dejar();
    window.__pruebas__.emitir('aviso-prueba', { n: 2 });
    return {
      suma: await invoke('suma', { x: 2, y: 3 }),
      fallo: await invoke('falla', {}).catch((e) => ({ rechazo: e })),
      recibidos,
      tipoDejar: typeof dejar,
    };
  });
  assert.deepEqual(r, {
    suma: 5,
    fallo: { rechazo: 'No se pudo hacer.' },
    recibidos: [{ event: 'aviso-prueba', payload: { n: 1 } }],
    tipoDejar: 'function',
  });
  const hechas = await llamadas(page);
  assert.deepEqual(hechas.slice(-2), [{ comando: 'suma', args: { x: 2, y: 3 } }, { comando: 'falla', args: {} }]);
  await emitir(page, 'aviso-prueba', 'tarde');
  assert.equal(await page.evaluate(() => window.__pruebas__.escuchando('aviso-prueba')), 0);
});

test('los atajos del navegador quedan bloqueados y el resto de teclas no', async () => {
  await page.evaluate(() => {
    window.teclas = [];
    // A page handler in the capture phase still sees every key, blocked or not.
    document.addEventListener('keydown', (e) => window.teclas.push(['pagina', e.key]), true);
    window.addEventListener('keydown', (e) => window.teclas.push([e.key, e.defaultPrevented]));
  });
  await page.focus('#campo');
  const casos = [
    ['F5', true], ['Shift+F5', true], ['Control+F5', true], ['F3', true], ['F7', true], ['F12', true],
    ['Control+Shift+R', true], ['Control+r', true], ['Control+p', true], ['Control+f', true], ['Control+g', true],
    ['Control+u', true], ['Control+j', true], ['Control+s', true], ['Control+o', true], ['Control+h', true],
    ['Control+=', true], ['Control+Minus', true], ['Control+0', true], ['Control+Shift+Equal', true],
    ['Alt+ArrowLeft', true], ['Alt+ArrowRight', true],
    ['Control+c', false], ['Control+v', false], ['Control+a', false], ['Control+z', false], ['Control+x', false],
    ['r', false], ['Shift+R', false], ['Alt+r', false], ['ArrowLeft', false], ['Control+ArrowLeft', false],
    ['Shift+ArrowRight', false], ['F1', false], ['Enter', false], ['Escape', false],
  ];
  for (const [combinacion, bloqueada] of casos) {
    await page.evaluate(() => { window.teclas = []; });
    await page.keyboard.press(combinacion);
    const vistas = await page.evaluate(() => window.teclas);
    const ultima = vistas.filter(([k]) => k !== 'pagina' && !['Control', 'Shift', 'Alt'].includes(k)).at(-1);
    assert.ok(ultima, `${combinacion}: ninguna tecla llegó`);
    assert.equal(ultima[1], bloqueada, `${combinacion} (${ultima[0]})`);
    assert.ok(vistas.some(([q, k]) => q === 'pagina' && k === ultima[0]), `${combinacion}: la página no la vio`);
  }
  // The browser's own back and forward keys cannot be pressed from here.
  const navegacion = await page.evaluate(() => ['BrowserBack', 'BrowserForward', 'BrowserHome'].map((key) => {
    const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    $('#campo').dispatchEvent(e);
    return e.defaultPrevented;
  }));
  assert.deepEqual(navegacion, [true, true, false]);
  // Still on the same page: nothing reloaded or navigated.
  assert.equal(await page.evaluate(() => typeof window.teclas), 'object');
});

test('el menú contextual no aparece, tampoco sobre un campo', async () => {
  await page.evaluate(() => {
    window.menus = [];
    window.addEventListener('contextmenu', (e) => window.menus.push(e.defaultPrevented));
  });
  await page.click('#campo', { button: 'right' });
  await page.click('#parrafo', { button: 'right' });
  assert.deepEqual(await page.evaluate(() => window.menus), [true, true]);
});

test('Ctrl+rueda no amplía la página; la rueda sola desplaza y llega a la página', async () => {
  await page.evaluate(() => {
    window.ruedas = [];
    $('#lista').addEventListener('wheel', (e) => window.ruedas.push([e.ctrlKey, e.defaultPrevented]));
  });
  const caja = await page.locator('#lista').boundingBox();
  await page.mouse.move(caja.x + 20, caja.y + 20);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -300);
  await page.keyboard.up('Control');
  await page.mouse.wheel(0, 60);
  await page.waitForFunction(() => $('#lista').scrollTop > 0);
  assert.deepEqual(await page.evaluate(() => window.ruedas), [[true, true], [false, false]]);
  assert.equal(await page.evaluate(() => window.visualViewport.scale), 1);
});

test('solo se arrastra lo que está marcado como arrastrable', async () => {
  await page.evaluate(() => {
    window.soltados = [];
    const destino = $('#destino');
    destino.addEventListener('dragover', (e) => e.preventDefault());
    destino.addEventListener('drop', (e) => { e.preventDefault(); window.soltados.push(e.timeStamp); });
  });
  await page.dragAndDrop('#foto', '#destino');
  await page.dragAndDrop('#enlace', '#destino');
  assert.equal(await page.evaluate(() => window.soltados.length), 0);
  await page.dragAndDrop('#asa', '#destino');
  assert.equal(await page.evaluate(() => window.soltados.length), 1);

  // A dragged text selection starts on a text node, which is never draggable.
  const prevenidos = await page.evaluate(() => {
    const lanzar = (objetivo) => {
      const e = new DragEvent('dragstart', { bubbles: true, cancelable: true });
      objetivo.dispatchEvent(e);
      return e.defaultPrevented;
    };
    return [lanzar($('#parrafo').firstChild), lanzar($('#parrafo')), lanzar($('#asa').firstChild), lanzar($('#asa'))];
  });
  assert.deepEqual(prevenidos, [true, true, true, false]);
});
