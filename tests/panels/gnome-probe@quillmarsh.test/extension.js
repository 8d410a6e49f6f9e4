// The panel test's eyes and hands inside GNOME Shell: reads the status icons the AppIndicator
// extension put in the top bar, and clicks them and their menus through the extension's own
// handlers, as the pointer would. On the session bus as org.quillmarsh.test.PanelProbe.
const { Clutter, Gio, Shell } = imports.gi;
const Main = imports.ui.main;
const PopupMenu = imports.ui.popupMenu;

const IFACE = `<node><interface name="org.quillmarsh.test.PanelProbe">
  <method name="Indicators"><arg type="s" direction="out"/></method>
  <method name="Windows"><arg type="s" direction="out"/></method>
  <method name="Screenshot"><arg type="s" direction="in"/></method>
  <method name="Click"><arg type="s" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Menu"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
  <method name="OpenSubmenu"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
  <method name="Activate"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>`;

function plain(text) {
    return (text || '').replace(/_/g, '');
}

function items(menu) {
    return menu._getMenuItems().filter(i => i.visible).map(i => {
        if (i instanceof PopupMenu.PopupSeparatorMenuItem)
            return {label: '-'};
        const entry = {label: plain(i.label ? i.label.text : '')};
        if (i instanceof PopupMenu.PopupSubMenuMenuItem)
            entry.submenu = {open: i.menu.isOpen, items: items(i.menu)};
        return entry;
    });
}

// A release of the primary button now, for the items' own activation handlers.
function pointerEvent() {
    const event = Clutter.Event.new(Clutter.EventType.BUTTON_RELEASE);
    event.set_time(global.get_current_time());
    event.set_button(1);
    return event;
}

function find(menu, label) {
    for (const i of menu._getMenuItems()) {
        if (i.label && plain(i.label.text) === label)
            return i;
        if (i instanceof PopupMenu.PopupSubMenuMenuItem) {
            const inner = find(i.menu, label);
            if (inner)
                return inner;
        }
    }
    return null;
}

class Probe {
    Indicators() {
        const out = [];
        for (const [id, actor] of Object.entries(Main.panel.statusArea)) {
            if (!actor || !id.startsWith('appindicator-'))
                continue;
            const icon = actor._icon;
            out.push({
                id, visible: actor.visible && actor.mapped,
                icon: Boolean(icon && (icon.gicon || icon.icon_name)),
                width: actor.width, menuOpen: actor.menu.isOpen,
            });
        }
        return JSON.stringify(out);
    }

    // The titles of the windows on the screen, and which one has the keyboard.
    Windows() {
        return JSON.stringify(global.get_window_actors().map(a => a.meta_window).filter(
            w => w.showing_on_its_workspace()).map(w => ({
            title: w.get_title(), focused: w.has_focus(),
        })));
    }

    // The screen as a PNG file, for a person to look at what a test saw.
    Screenshot(path) {
        const stream = Gio.File.new_for_path(path).replace(null, false,
            Gio.FileCreateFlags.NONE, null);
        new Shell.Screenshot().screenshot(false, stream, (shooter, result) => {
            shooter.screenshot_finish(result);
            stream.close(null);
        });
    }

    // A press of the primary button, `count` 1 or 2 as the pointer reports it.
    Click(id, count) {
        const actor = Main.panel.statusArea[id];
        actor.vfunc_button_press_event({
            button: 1, click_count: count, x: 0, y: 0, time: global.get_current_time(),
            type: () => 0, get_coords: () => [0, 0], get_button: () => 1,
            get_click_count: () => count,
        });
    }

    Menu(id) {
        const actor = Main.panel.statusArea[id];
        return JSON.stringify({open: actor.menu.isOpen, items: items(actor.menu)});
    }

    OpenSubmenu(id, label) {
        find(Main.panel.statusArea[id].menu, label).activate(pointerEvent());
    }

    Activate(id, label) {
        find(Main.panel.statusArea[id].menu, label).activate(pointerEvent());
    }
}

class Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(IFACE, new Probe());
        this._object.export(Gio.DBus.session, '/org/quillmarsh/test/PanelProbe');
        this._name = Gio.bus_own_name(Gio.BusType.SESSION, 'org.quillmarsh.test.PanelProbe',
            Gio.BusNameOwnerFlags.NONE, null, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._name);
        this._object.unexport();
    }
}

function init() {
    return new Extension();
}
