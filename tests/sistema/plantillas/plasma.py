'''Plasma's shell scripting (org.kde.PlasmaShell.evaluateScript) for the tests: it understands the two
scripts the program sends, the wallpaper written to every desktop and the one read back.'''

import json

import dbus

BUS_NAME = 'org.kde.plasmashell'
MAIN_OBJ = '/PlasmaShell'
MAIN_IFACE = 'org.kde.PlasmaShell'
SYSTEM_BUS = False

ESCRIBIR = 'var u = '


def evaluar(self, guion):
    if guion.startswith(ESCRIBIR):
        # The picture arrives as one string literal that must end where the statement does.
        valor, fin = json.JSONDecoder().raw_decode(guion, len(ESCRIBIR))
        if not guion.startswith(';\n', fin):
            raise dbus.exceptions.DBusException('literal mal cerrado', name='org.freedesktop.DBus.Error.Failed')
        if self.acepta:
            for d in self.escritorios:
                d['plugin'] = 'org.kde.image'
                d['imagen'] = valor
        return ''
    if 'readConfig("Image")' in guion:
        return ''.join(f"{d['plugin']} {d['imagen']}\n" for d in self.escritorios)
    raise dbus.exceptions.DBusException('guion desconocido', name='org.freedesktop.DBus.Error.Failed')


def load(mock, parameters):
    mock.acepta = parameters.get('acepta', True)
    mock.escritorios = [{'plugin': 'org.kde.slideshow', 'imagen': ''} for _ in range(parameters.get('escritorios', 2))]
    mock.evaluar = evaluar
    mock.AddMethods(MAIN_IFACE, [
        ('evaluateScript', 's', 's', 'ret = self.evaluar(self, args[0])'),
    ])
