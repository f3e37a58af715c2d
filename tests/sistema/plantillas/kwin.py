'''KWin's night light for the tests: /KWin's reconfigure reads the NightColor group of the kwinrc
file named by the "kwinrc" parameter (the one the fake kwriteconfig writes), as KWin does, unless
the "acepta" parameter is false; the night light shows it in its "enabled" property.'''

import configparser

import dbus

BUS_NAME = 'org.kde.KWin'
MAIN_OBJ = '/KWin'
MAIN_IFACE = 'org.kde.KWin'
SYSTEM_BUS = False

LUZ = '/org/kde/KWin/NightLight'
IF_LUZ = 'org.kde.KWin.NightLight'


def recargar(self):
    if not self.acepta:
        return
    c = configparser.ConfigParser(delimiters=('=',), interpolation=None)
    c.optionxform = str
    c.read(self.kwinrc)
    activa = c.get('NightColor', 'Active', fallback='false') == 'true'
    luz = self.luz
    luz.UpdateProperties(IF_LUZ, {'enabled': dbus.Boolean(activa)})


def load(mock, parameters):
    mock.kwinrc = parameters['kwinrc']
    mock.acepta = parameters.get('acepta', True)
    mock.AddObject(LUZ, IF_LUZ, {
        'available': dbus.Boolean(parameters.get('disponible', True)),
        'enabled': dbus.Boolean(False),
        'running': dbus.Boolean(False),
        'currentTemperature': dbus.UInt32(6500),
        'targetTemperature': dbus.UInt32(6500),
    }, [])
    import dbusmock
    mock.luz = dbusmock.get_object(LUZ)
    mock.recargar = recargar
    mock.AddMethods(MAIN_IFACE, [('reconfigure', '', '', 'self.recargar(self)')])
